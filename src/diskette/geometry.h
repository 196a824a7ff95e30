/*
 * Describes a diskette format's dimensions and the buffer that holds one track side.
 */
#pragma once

#include <array>
#include <cstdint>

#include "platform/bios.h"

namespace mirrox {

struct DiskGeometry {
  uint8_t tracks = 0;
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 1;
  uint16_t totalSectors = 0;
  uint16_t trackBytes = 0;
  uint32_t capacityBytes = 0;
};

struct DisketteState {
  std::array<uint8_t, 11> parameterTableCopy{};
  platform::FarAddress savedParameterVector = nullptr;  // nil: the copy is not installed
};

// Makes 20 * 512 = 10,240 bytes, two sectors more than an 18-sector side needs.
constexpr size_t kTrackBufferSectors = 20;
using TrackBuffer = std::array<uint8_t, kTrackBufferSectors * 512>;

}  // namespace mirrox
