#pragma once
// The ImageDisk (.IMD) file format: an ASCII header and comment ended by 1Ah,
// then one record per track side with its mode, cylinder, head, sector IDs and
// one data record per sector telling whether it was read, deleted or bad.
// Bytes in, bytes out: no files here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "platform/medium.h"

namespace mirrox::host::imagedisk {

enum class SectorState : uint8_t { kUnavailable, kNormal, kDeleted, kError, kDeletedError };

struct Sector {
  // The sector's ID as its address field gives it.
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t id = 0;
  SectorState state = SectorState::kNormal;
  std::vector<uint8_t> data;  // 128 << sizeCode bytes; empty when unavailable
  bool operator==(const Sector&) const = default;
};

struct Track {
  uint8_t mode = 5;  // 0..5, see RecordingOfMode
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sizeCode = 2;
  std::vector<Sector> sectors;  // in the order they pass the head
  bool operator==(const Track&) const = default;
};

struct Image {
  std::string header;  // header line and comment, without the closing 1Ah
  std::vector<Track> tracks;
  bool operator==(const Image&) const = default;
};

constexpr std::string_view kSignature = "IMD ";
constexpr uint8_t kMaxSizeCode = 6;

bool HasSignature(std::span<const uint8_t> bytes);
// The image, or one line naming what is wrong and where.
Result<Image> Parse(std::span<const uint8_t> bytes);
// Sectors whose bytes are all equal are stored compressed. The file goes to
// `out` a track record at a time.
void Serialise(const Image& image, const ByteSink& out);
std::vector<uint8_t> Serialise(const Image& image);

// A sector as a format other than ImageDisk records it, with its own size code.
struct SizedSector {
  Sector sector;
  uint8_t sizeCode = 2;
};
// The sectors a track of one size keeps, as a controller reads a track at one
// size: the 512-byte ones where it has any, else those of the first sector's
// size; of sectors with one ID the first.
void KeepOneSize(std::vector<SizedSector>& sectors, Track& track);

platform::Recording RecordingOfMode(uint8_t mode);
// The mode of a recording; nullopt for a data rate the format has no mode for.
std::optional<uint8_t> ModeOf(platform::Recording recording);

struct Timestamp {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// "IMD 1.18: dd/mm/yyyy hh:mm:ss", a line end, then the comment.
std::string Header(const Timestamp& when, std::string_view comment);

}  // namespace mirrox::host::imagedisk
