#pragma once
// Wrappers of the expanded-memory driver, each with one failure value.

#include <cstdint>

#include "platform/machine.h"

namespace mirrox {

bool EmsDriverPresent(platform::Machine& pc);
bool EmsGetStatus(platform::Machine& pc);
uint8_t* EmsGetPageFrame(platform::Machine& pc);                  // nullptr on failure
uint16_t EmsGetUnallocatedPages(platform::Machine& pc);           // FFFFh on failure
int16_t EmsAllocatePages(platform::Machine& pc, uint16_t pages);  // -1 on failure
bool EmsMapHandlePage(platform::Machine& pc, int16_t handle, uint16_t logical, uint8_t physical);
bool EmsDeallocatePages(platform::Machine& pc, int16_t handle);
uint8_t EmsGetVersion(platform::Machine& pc);  // BCD; 0 on failure

}  // namespace mirrox
