/*
 * Reduces each expanded-memory call to a plain result, turning any driver status other than kOk
 * into false, nullptr or a reserved value. Callers can then test one return value without knowing
 * the status codes.
 */
#include "store/ems_access.h"

namespace mirrox {

// The driver is detected by opening its device name; the handle serves only this test and is
// closed at once.
bool EmsDriverPresent(platform::Machine& pc) {
  uint16_t handle = 0;
  if (pc.dos.OpenFile("EMMXXXX0", platform::kOpenRead, handle) != platform::kDosOk) return false;
  pc.dos.CloseFile(handle);
  return true;
}

bool EmsGetStatus(platform::Machine& pc) {
  return pc.ems.GetStatus() == platform::Ems::kOk;
}

uint8_t* EmsGetPageFrame(platform::Machine& pc) {
  uint16_t segment = 0;
  if (pc.ems.GetPageFrame(segment) != platform::Ems::kOk) return nullptr;
  return pc.ems.Address(segment);
}

// Zero is a real answer, no page left, so failure needs a value of its own.
uint16_t EmsGetUnallocatedPages(platform::Machine& pc) {
  uint16_t unallocated = 0;
  uint16_t total = 0;
  if (pc.ems.GetUnallocatedPageCount(unallocated, total) != platform::Ems::kOk) {
    return kNoPageCount;
  }
  return unallocated;
}

int16_t EmsAllocatePages(platform::Machine& pc, uint16_t pages) {
  uint16_t handle = 0;
  if (pc.ems.AllocatePages(pages, handle) != platform::Ems::kOk) return kNoHandle;
  return static_cast<int16_t>(handle);
}

bool EmsMapHandlePage(platform::Machine& pc, int16_t handle, uint16_t logical, uint8_t physical) {
  // The driver takes the physical page first, the wrapper the logical one.
  return pc.ems.MapHandlePage(physical, logical, static_cast<uint16_t>(handle)) ==
         platform::Ems::kOk;
}

bool EmsDeallocatePages(platform::Machine& pc, int16_t handle) {
  return pc.ems.DeallocatePages(static_cast<uint16_t>(handle)) == platform::Ems::kOk;
}

// kNoVersion is 0 and so falls below any minimum a caller compares with.
uint8_t EmsGetVersion(platform::Machine& pc) {
  uint8_t version = 0;
  if (pc.ems.GetVersion(version) != platform::Ems::kOk) return kNoVersion;
  return version;
}

}  // namespace mirrox
