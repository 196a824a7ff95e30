#include "host/codec/cells.h"

namespace mirrox::host::codec {

namespace {

constexpr double kNsPerSecond = 1e9;
constexpr uint32_t kSecondsPerMinute = 60;

// Cells a second at the recording's own speed.
uint32_t CellsPerSecond(disk::Recording recording) {
  const uint32_t clock_hz = uint32_t{recording.kbps} * 1000;
  return recording.mfm ? 2 * clock_hz : clock_hz;
}

uint8_t Reversed(uint8_t byte) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit) out = static_cast<uint8_t>(out << 1 | (byte >> bit & 1));
  return out;
}

}  // namespace

Cells BlankCells(size_t count) {
  return {std::vector<uint8_t>((count + 7) / 8, 0), count};
}

Cells CellsOfLsbFirst(std::span<const uint8_t> bytes) {
  Cells cells{std::vector<uint8_t>(bytes.size()), bytes.size() * 8};
  for (size_t i = 0; i < bytes.size(); ++i) cells.bits[i] = Reversed(bytes[i]);
  return cells;
}

std::vector<uint8_t> LsbFirstOf(const Cells& cells) {
  std::vector<uint8_t> bytes((cells.count + 7) / 8);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Reversed(cells.bits[i]);
  // Cells past the count are no part of the track.
  if (cells.count % 8 != 0) {
    bytes.back() = static_cast<uint8_t>(bytes.back() & ((1u << cells.count % 8) - 1));
  }
  return bytes;
}

double CellNs(disk::Recording recording, uint16_t drive_rpm) {
  if (recording.kbps == 0) return 0;
  const double own_ns = kNsPerSecond / CellsPerSecond(recording);
  if (recording.rpm == 0 || drive_rpm == 0) return own_ns;
  return own_ns * recording.rpm / drive_rpm;
}

uint32_t CellsPerRevolution(disk::Recording recording) {
  if (recording.rpm == 0) return 0;
  return static_cast<uint32_t>(uint64_t{CellsPerSecond(recording)} * kSecondsPerMinute /
                               recording.rpm);
}

}  // namespace mirrox::host::codec
