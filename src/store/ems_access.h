#pragma once
// Wrappers of the expanded-memory driver, each with one failure value.

#include <cstdint>

namespace mirrox {

struct Context;

bool EmsDriverPresent(Context& ctx);
bool EmsGetStatus(Context& ctx);
uint8_t* EmsGetPageFrame(Context& ctx);                  // nullptr on failure
uint16_t EmsGetUnallocatedPages(Context& ctx);           // FFFFh on failure
int16_t EmsAllocatePages(Context& ctx, uint16_t pages);  // -1 on failure
bool EmsMapHandlePage(Context& ctx, int16_t handle, uint16_t logical, uint8_t physical);
bool EmsDeallocatePages(Context& ctx, int16_t handle);
uint8_t EmsGetVersion(Context& ctx);  // BCD; 0 on failure

}  // namespace mirrox
