#include "store/ems_access.h"

#include "control/context.h"

namespace mirrox {

bool EmsDriverPresent(Context& ctx) {
  uint16_t handle = 0;
  if (ctx.pc.dos.OpenFile("EMMXXXX0", platform::kOpenRead, handle) != 0) return false;
  ctx.pc.dos.CloseFile(handle);
  return true;
}

bool EmsGetStatus(Context& ctx) {
  return ctx.pc.ems.GetStatus() == 0;
}

uint8_t* EmsGetPageFrame(Context& ctx) {
  uint16_t segment = 0;
  if (ctx.pc.ems.GetPageFrame(segment) != 0) return nullptr;
  return ctx.pc.ems.Address(segment);
}

uint16_t EmsGetUnallocatedPages(Context& ctx) {
  uint16_t unallocated = 0;
  uint16_t total = 0;
  if (ctx.pc.ems.GetUnallocatedPageCount(unallocated, total) != 0) return 0xFFFF;
  return unallocated;
}

int16_t EmsAllocatePages(Context& ctx, uint16_t pages) {
  uint16_t handle = 0;
  if (ctx.pc.ems.AllocatePages(pages, handle) != 0) return -1;
  return static_cast<int16_t>(handle);
}

bool EmsMapHandlePage(Context& ctx, int16_t handle, uint16_t logical, uint8_t physical) {
  return ctx.pc.ems.MapHandlePage(physical, logical, static_cast<uint16_t>(handle)) == 0;
}

bool EmsDeallocatePages(Context& ctx, int16_t handle) {
  return ctx.pc.ems.DeallocatePages(static_cast<uint16_t>(handle)) == 0;
}

uint8_t EmsGetVersion(Context& ctx) {
  uint8_t version = 0;
  if (ctx.pc.ems.GetVersion(version) != 0) return 0;
  return version;
}

}  // namespace mirrox
