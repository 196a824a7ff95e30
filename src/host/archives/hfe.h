#pragma once
// HxC's HFE files (version 1, format revision 0), the images USB floppy
// emulators take: a 512-byte header (tracks, sides, encoding, bit rate, rpm,
// interface mode, write permission), a table of where each cylinder's track
// lies, and each cylinder as 512-byte blocks whose two halves hold 256 bytes
// of side 0 and of side 1, the MFM cells least significant bit first.
// Bytes in, bytes out: no files here.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/archives/imagedisk.h"
#include "host/base/result.h"

namespace mirrox::host::hfe {

constexpr std::string_view kSignature = "HXCPICFE";

// What the file says of the drive: the format's data rate and speed in the
// drive it is written for, and the gap after each sector.
struct Timing {
  uint16_t kbps;
  uint16_t rpm;
  uint8_t gapAfterData;
};

bool HasSignature(std::span<const uint8_t> bytes);
// The header's write_allowed flag: 00h protects the diskette in an emulator.
bool WriteAllowed(std::span<const uint8_t> bytes);
Result<imagedisk::Image> Parse(std::span<const uint8_t> bytes);
// Fails for a track that MFM at this rate cannot hold.
Result<std::vector<uint8_t>> Serialise(const imagedisk::Image& image, const Timing& timing);

// The data bytes one turn of a side holds.
constexpr uint32_t TrackBytes(const Timing& timing) {
  return uint32_t{timing.kbps} * 1000 / 8 * 60 / timing.rpm;
}

}  // namespace mirrox::host::hfe
