#include "host/archives/hfe.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/archives/track_timing.h"
#include "host/codec/cells.h"
#include "host/codec/ibm_encoder.h"
#include "host/codec/track_reader.h"
#include "host/files/byte_reader.h"

namespace mirrox::host::hfe {

namespace {

constexpr size_t kBlockBytes = 512;
constexpr size_t kHalfBlock = 256;
constexpr uint8_t kRevision = 0;
constexpr uint8_t kMfmEncoding = 0x00;
constexpr uint8_t kIbmPcDoubleDensity = 0x00;
constexpr uint8_t kIbmPcHighDensity = 0x01;
constexpr uint8_t kWriteAllowed = 0xFF;
constexpr uint8_t kUnused = 0xFF;
constexpr uint16_t kTrackListBlock = 1;
constexpr size_t kTrackEntryBytes = 4;

// Stores the low 16 bits, low byte first, and does not grow the vector: both bytes must already
// exist.
void Word(std::vector<uint8_t>& out, size_t at, size_t value) {
  out[at] = static_cast<uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<uint8_t>(value >> 8 & 0xFF);
}

// A block carries 256 bytes of each side, so the count is rounded up from one side's length: 12500
// bytes need 49 blocks.
size_t BlocksFor(size_t side_bytes) {
  return (side_bytes + kHalfBlock - 1) / kHalfBlock;
}

// Side 0 and side 1 of a cylinder go into one 16-bit track length.
constexpr size_t kMostCylinderBytes = UINT16_MAX;

size_t SideBytes(uint32_t track_bytes) {
  return size_t{track_bytes} * 2;
}

// The cells of one side as the file keeps them, least significant bit first;
// a side never formatted has no flux changes at all.
Result<std::vector<uint8_t>> SideCells(const disk::Image& image, uint8_t cylinder, uint8_t head,
                                       const codec::Layout& layout) {
  const disk::Track* track = disk::FindTrack(image, cylinder, head);
  if (!track) return std::vector<uint8_t>(SideBytes(layout.trackBytes), 0);
  if (!track->recording.mfm) {
    return Failure{"cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) +
                   " is recorded in FM"};
  }
  Result<codec::Cells> cells = codec::EncodeCells(*track, layout);
  if (!cells) return cells.Failed();
  return codec::LsbFirstOf(*cells);
}

// The fastest rate of a PC drive whose revolution fits the track length.
uint16_t FastestKbps() {
  uint16_t fastest = 0;
  for (const platform::DriveTypeRow& drive : platform::kDriveTypes) {
    for (const platform::DriveDensity& density : platform::DensitiesOf(drive)) {
      if (SideBytes(platform::TrackBytesAt(density.kbps, drive.rpm)) * 2 <= kMostCylinderBytes) {
        fastest = std::max(fastest, density.kbps);
      }
    }
  }
  return fastest;
}

// The nearest of the rates the PC's drives run.
uint16_t StandardRate(uint16_t kbps) {
  uint16_t nearest = 0;
  for (const platform::DriveTypeRow& drive : platform::kDriveTypes) {
    for (const platform::DriveDensity& density : platform::DensitiesOf(drive)) {
      if (nearest == 0 || std::abs(density.kbps - kbps) < std::abs(nearest - kbps)) {
        nearest = density.kbps;
      }
    }
  }
  return nearest;
}

}  // namespace

bool HasSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

// A file too short to hold the flag counts as writable, and so does any value but 00h.
bool WriteAllowed(std::span<const uint8_t> bytes) {
  constexpr size_t kWriteAllowedAt = 20;
  constexpr uint8_t kProtected = 0x00;
  return bytes.size() <= kWriteAllowedAt || bytes[kWriteAllowedAt] != kProtected;
}

Timing TimingOf(const disk::Image& image, uint8_t drive_type) {
  const archives::TrackTiming timing = archives::TimingIn(image, drive_type);
  return {timing.kbps, timing.rpm, timing.gapAfterData};
}

Result<> CanHold(const disk::Track& track) {
  if (!track.recording.mfm) return Failure{"an FM track cannot be kept in an HFE file"};
  const uint16_t rpm = track.recording.rpm != 0 ? track.recording.rpm : platform::RpmOfDrive(0);
  if (SideBytes(platform::TrackBytesAt(track.recording.kbps, rpm)) * 2 > kMostCylinderBytes) {
    return Failure{"a " + std::to_string(track.recording.kbps) +
                   " kbit/s track cannot be kept in an HFE file (at most " +
                   std::to_string(FastestKbps()) + " kbit/s)"};
  }
  return {};
}

Result<std::vector<uint8_t>> Serialise(const disk::Image& image, const Timing& timing) {
  const uint8_t cylinders = disk::CylindersOf(image);
  const uint8_t sides = std::max(disk::HeadsOf(image), uint8_t{1});
  const codec::Layout layout{TrackBytes(timing), timing.gapAfterData};
  const size_t side_bytes = SideBytes(layout.trackBytes);
  if (side_bytes * 2 > kMostCylinderBytes) {
    return Failure{"a track of " + std::to_string(side_bytes) +
                   " bytes a side is too long for an HFE file"};
  }
  const size_t blocks = BlocksFor(side_bytes);
  std::vector<uint8_t> out(kBlockBytes * 2, 0xFF);
  std::copy(kSignature.begin(), kSignature.end(), out.begin());
  out[8] = kRevision;
  out[9] = cylinders;
  out[10] = sides;
  out[11] = kMfmEncoding;
  Word(out, 12, timing.kbps);
  Word(out, 14, timing.rpm);
  out[16] = platform::DoubleDensity(timing.kbps) ? kIbmPcDoubleDensity : kIbmPcHighDensity;
  out[17] = 0x01;
  Word(out, 18, kTrackListBlock);
  out[20] = kWriteAllowed;
  out[21] = kUnused;                                       // single steps
  std::fill(out.begin() + 22, out.begin() + 26, kUnused);  // no other encoding on track 0
  for (uint8_t cylinder = 0; cylinder < cylinders; ++cylinder) {
    const size_t first_block = out.size() / kBlockBytes;
    Word(out, kBlockBytes + cylinder * kTrackEntryBytes, first_block);
    Word(out, kBlockBytes + cylinder * kTrackEntryBytes + 2, side_bytes * 2);
    out.resize(out.size() + blocks * kBlockBytes, 0);
    for (uint8_t head = 0; head < sides; ++head) {
      Result<std::vector<uint8_t>> cells = SideCells(image, cylinder, head, layout);
      if (!cells) return cells.Failed();
      for (size_t at = 0; at < side_bytes; at += kHalfBlock) {
        const size_t length = std::min(kHalfBlock, side_bytes - at);
        const size_t to = (first_block + at / kHalfBlock) * kBlockBytes + head * kHalfBlock;
        std::copy_n(cells->begin() + static_cast<std::ptrdiff_t>(at), length,
                    out.begin() + static_cast<std::ptrdiff_t>(to));
      }
    }
  }
  return out;
}

Result<disk::Image> Parse(std::span<const uint8_t> bytes) {
  if (!HasSignature(bytes)) return Failure{"no \"HXCPICFE\" at the start"};
  ByteReader header(bytes);
  uint8_t revision = 0, cylinders = 0, sides = 0, encoding = 0;
  uint16_t kbps = 0, rpm = 0, list_block = 0;
  if (!header.Skip(kSignature.size()) || !header.Byte(revision) || !header.Byte(cylinders) ||
      !header.Byte(sides) || !header.Byte(encoding) || !header.Word(kbps) || !header.Word(rpm) ||
      !header.Skip(2) || !header.Word(list_block)) {
    return Failure{"the header ends early"};
  }
  if (revision != kRevision) {
    return Failure{"format revision " + std::to_string(revision) + ": not supported"};
  }
  if (encoding != kMfmEncoding) {
    return Failure{"track encoding " + Hex(encoding) + " (not IBM MFM): not supported"};
  }
  if (sides < 1 || sides > 2) {
    return Failure{"the header gives " + std::to_string(sides) + " sides"};
  }
  const platform::Recording recording{StandardRate(kbps), true, rpm};
  disk::Image image;
  ByteReader list(bytes);
  if (!list.Skip(size_t{list_block} * kBlockBytes)) {
    return Failure{"the track list " + AtByte(size_t{list_block} * kBlockBytes) +
                   " lies past the end of the file"};
  }
  for (uint8_t cylinder = 0; cylinder < cylinders; ++cylinder) {
    const size_t entry = list.Offset();
    uint16_t block = 0, length = 0;
    if (!list.Word(block) || !list.Word(length)) {
      return Failure{"the track list ends early " + AtByte(entry)};
    }
    const size_t start = size_t{block} * kBlockBytes;
    const size_t stored = BlocksFor(length / 2) * kBlockBytes;
    if (start > bytes.size() || bytes.size() - start < stored) {
      return Failure{"cylinder " + std::to_string(cylinder) + " (track list " + AtByte(entry) +
                     ") runs past the end of the file: " + std::to_string(stored) + " bytes " +
                     AtByte(start)};
    }
    for (uint8_t head = 0; head < sides; ++head) {
      std::vector<uint8_t> cells;
      cells.reserve(length / 2);
      for (size_t at = 0; at < length / 2; at += kHalfBlock) {
        const size_t from = start + (at / kHalfBlock) * kBlockBytes + head * kHalfBlock;
        const size_t take = std::min(kHalfBlock, length / 2 - at);
        cells.insert(cells.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + take));
      }
      disk::Track track =
          codec::DecodeCells(codec::CellsOfLsbFirst(cells), cylinder, head, recording);
      disk::KeepOneSize(track);
      if (!track.sectors.empty()) image.tracks.push_back(std::move(track));
    }
  }
  return image;
}

}  // namespace mirrox::host::hfe
