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

#include "host/base/result.h"
#include "host/model/diskette_image.h"
#include "platform/formats.h"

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
Result<disk::Image> Parse(std::span<const uint8_t> bytes);
// Fails for a track that MFM at this rate cannot hold.
Result<std::vector<uint8_t>> Serialise(const disk::Image& image, const Timing& timing);

// The rate, speed and gap an HFE file gives the diskette: those of its format
// (the row of its cylinders and sectors, else of its tracks' recording) in
// the drive, where the drive holds a double-density format; a high-density
// one turns as in its own drive.
Timing TimingOf(const disk::Image& image, uint8_t drive_type);
// Why a track side recorded so cannot be kept in an HFE file: FM, or a
// revolution longer than the format's 16-bit track length.
Result<> CanHold(const disk::Track& track);

// The data bytes one turn of a side holds.
constexpr uint32_t TrackBytes(const Timing& timing) {
  return platform::TrackBytesAt(timing.kbps, timing.rpm);
}

}  // namespace mirrox::host::hfe
