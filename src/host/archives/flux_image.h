#pragma once
// What the flux image formats (SCP, MFI) share. Read: each side's flux
// decoded as the PC's floppy controller reads it, at the rate of the PC
// drive whose cells the flux lies nearest (the files do not say it), by the
// codec that reads a flux board's sides; a capture with no IBM address
// marks on cylinder 0 is of no PC diskette. Written: each side as one
// revolution from the index, by the encoder a drive writing the diskette
// lays it down with, as it would turn in the drive the diskette is written in.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/archives/track_timing.h"
#include "host/base/result.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::flux_image {

// How a file read a part at a time is taken.
struct FluxReading {
  // For the check before the run: every header of the file looked at, and
  // only cylinder 0 decoded, as a rescue decodes it, to tell a PC diskette's
  // flux from another's.
  bool check = false;
  // Under a rescue: a sector no revolution reads whole gets the codec's
  // second, steadier pass.
  bool rescue = false;
};

// Decodes one side after another, trying first the rate its flux changes
// suggest and then the one the side before was found at.
class SideDecoder {
 public:
  // `drive_rpm`: the speed of the drive that read the flux.
  SideDecoder(uint16_t drive_rpm, bool rescue);
  // The side's sectors as a controller reads them at one sector size; none
  // where no rate finds IBM address marks.
  disk::Track Decode(const disk::FluxStream& stream, uint8_t cylinder, uint8_t head);

 private:
  uint16_t driveRpm_;
  bool rescue_;
  std::optional<disk::Recording> last_;
};

// Why an image read from flux is no PC diskette's: nothing on cylinder 0.
Result<> IbmCylinderZero(const disk::Image& image);

// Why a track side cannot be kept as flux that reads back: FM, which the
// PC's controller does not read.
Result<> CanHold(const disk::Track& track, const char* a_file);

// One revolution of the side from the index, in ticks of `sample_hz`, as it
// turns in the drive of `timing`.
Result<disk::FluxStream> RevolutionOf(const disk::Track& track, const archives::TrackTiming& timing,
                                      uint32_t sample_hz);

// "cylinder 3 head 1"
std::string SideName(uint8_t cylinder, uint8_t head);

// The 32-bit little-endian words both formats keep their numbers in.
inline uint32_t LongAt(std::span<const uint8_t> bytes, size_t at) {
  return bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}
inline void PutLong(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace mirrox::host::flux_image
