#pragma once
// Wrappers of the expanded-memory driver, each with one failure value.

#include <cstdint>

#include "platform/machine.h"

namespace mirrox {

bool EmsDriverPresent(platform::Machine& pc);
bool EmsGetStatus(platform::Machine& pc);
uint8_t* EmsGetPageFrame(platform::Machine& pc);  // nullptr on failure
constexpr uint16_t kNoPageCount = 0xFFFF;
uint16_t EmsGetUnallocatedPages(platform::Machine& pc);  // kNoPageCount on failure
constexpr int16_t kNoHandle = -1;
int16_t EmsAllocatePages(platform::Machine& pc, uint16_t pages);  // kNoHandle on failure
bool EmsMapHandlePage(platform::Machine& pc, int16_t handle, uint16_t logical, uint8_t physical);
bool EmsDeallocatePages(platform::Machine& pc, int16_t handle);
constexpr uint8_t kNoVersion = 0;
uint8_t EmsGetVersion(platform::Machine& pc);  // BCD; kNoVersion on failure

}  // namespace mirrox
