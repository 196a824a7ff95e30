#pragma once
// The records of diskette access: what recognition learned of the source,
// the target probe's verdict, the patched parameter table and the buffer
// every transfer moves through.

#include <array>
#include <cstdint>
#include <string>

#include "platform/bios.h"
#include "shared/records.h"

namespace mirrox {

struct DisketteState {
  std::array<uint8_t, 11> parameterTableCopy{};
  platform::FarAddress savedParameterVector = nullptr;  // nil: the copy is not installed
};

struct Diskette {
  DiskGeometry geometry;
  DisketteState parameters;
  std::string sourceLabel;    // at most 20 characters; outlives the cycle
  bool formatTarget = false;  // the next write pass formats every track side
  TrackBuffer trackBuffer{};
};

}  // namespace mirrox
