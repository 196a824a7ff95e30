#pragma once
// Bit cells: a track side as the drive's data separator sees it, one cell per
// clock period, 1 where a flux change fell in it. MFM and FM both spend 16
// cells on a byte (a clock cell before each data cell). Packed first cell
// first, in the highest bit of each byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/model/diskette_image.h"

namespace mirrox::host::codec {

struct Cells {
  std::vector<uint8_t> bits;  // at least (count + 7) / 8 bytes
  size_t count = 0;

  bool At(size_t cell) const { return (bits[cell / 8] >> (7 - cell % 8) & 1) != 0; }
  void Set(size_t cell) {
    bits[cell / 8] = static_cast<uint8_t>(bits[cell / 8] | 0x80 >> cell % 8);
  }
  bool operator==(const Cells&) const = default;
};

// A run of `count` cells without a flux change.
Cells BlankCells(size_t count);

// Cells packed the other way round, first cell in the lowest bit of each
// byte (as HFE files keep them), and back.
Cells CellsOfLsbFirst(std::span<const uint8_t> bytes);
std::vector<uint8_t> LsbFirstOf(const Cells& cells);

// How long a cell of the recording lasts in a drive turning at `drive_rpm`:
// MFM records two cells per data bit at its rate, FM one cell per clock and
// one per data bit at half of it (so the same rate gives FM cells twice as
// long). A recording made at 300 rpm runs faster under a 360 rpm drive. A
// recording or drive speed of 0 means the two are the same. 0 where the
// recording has no rate.
double CellNs(disk::Recording recording, uint16_t drive_rpm);

// The cells of one revolution of the recording at its own speed; 0 where the
// recording has no rate or speed.
uint32_t CellsPerRevolution(disk::Recording recording);

// A time in ticks of a sample clock.
constexpr double TicksOf(double ns, uint32_t sample_hz) {
  constexpr double kNsPerSecond = 1e9;
  return ns * sample_hz / kNsPerSecond;
}

}  // namespace mirrox::host::codec
