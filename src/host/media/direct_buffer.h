#pragma once
// A buffer for direct I/O: page-aligned, room for the longest track side of
// the table of formats.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/formats.h"
#include "platform/medium.h"

namespace mirrox::host {

constexpr uint8_t kDirectMaxSectors = platform::kMaxSectorsPerTrack;

struct FreeAligned {
  void operator()(uint8_t* p) const { std::free(p); }
};
using DirectBuffer = std::unique_ptr<uint8_t, FreeAligned>;

inline DirectBuffer NewDirectBuffer() {
  constexpr size_t kPageBytes = 4096;
  constexpr size_t kBytes = (size_t{kDirectMaxSectors} * platform::kSectorBytes + kPageBytes - 1) /
                            kPageBytes * kPageBytes;
  return DirectBuffer(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, kBytes)));
}

}  // namespace mirrox::host
