#include "host/archives/teledisk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/archives/lzss_huffman.h"
#include "host/files/byte_reader.h"
#include "host/files/checksums.h"

namespace mirrox::host::teledisk {

namespace {

using disk::Sector;
using disk::SectorState;
using disk::Track;

constexpr uint8_t kFmFlag = 0x80;
constexpr uint8_t kRateMask = 0x03;
constexpr std::array<uint16_t, 3> kRates = {250, 300, 500};
constexpr uint8_t kCommentFlag = 0x80;
constexpr size_t kCommentHeaderBytes = 10;
constexpr uint8_t kEndOfTracks = 0xFF;
// Either flag means that nothing follows the sector's header.
constexpr uint8_t kNoData = kSkippedByDos | kIdWithoutData;
constexpr uint8_t kFirstPackedVersion = 20;  // earlier advanced files use another coder
// Far above any diskette's expanded file, so a crafted one cannot fill the memory.
constexpr size_t kMostExpandedBytes = size_t{16} * 1024 * 1024;
// A pattern of 2^13 = 8192 bytes is as long as the largest sector, 128 << 6.
constexpr uint8_t kLongestRunBlock = 13;

uint8_t LowCrc(std::span<const uint8_t> bytes) {
  return static_cast<uint8_t>(TeleDiskCrc(bytes) & 0xFF);
}

// Reads the sections after the header; offsets count from the start of the
// file, or of the file as it is expanded.
class Reader {
 public:
  Reader(std::span<const uint8_t> body, bool expanded) : in_(body), expanded_(expanded) {}

  ByteReader& In() { return in_; }
  // The body begins after the header, so the header's length is added back to give an offset from
  // the start.
  std::string Where(const char* part, size_t offset) const {
    return std::string(part) + " " + AtByte(offset + kHeaderBytes) +
           (expanded_ ? " of the expanded file" : "");
  }

 private:
  // The reader only views the bytes, so their owner must outlive it.
  ByteReader in_;
  bool expanded_;
};

Result<> CheckHeader(std::span<const uint8_t> header) {
  const uint16_t stored = static_cast<uint16_t>(header[10] | header[11] << 8);
  const uint16_t computed = TeleDiskCrc(header.first(10));
  if (stored != computed) {
    return Failure{"the header's CRC in bytes 10-11 is " + Hex(stored) + ", its bytes give " +
                   Hex(computed)};
  }
  if ((header[5] & kRateMask) >= kRates.size()) {
    return Failure{"the header's data rate " + Hex(header[5]) + " is not 0, 1 or 2"};
  }
  if (header[0] == 't' && header[4] < kFirstPackedVersion) {
    return Failure{"advanced compression of TeleDisk " + std::to_string(header[4] / 10) + "." +
                   std::to_string(header[4] % 10) + ": not supported"};
  }
  return {};
}

Result<> SkipComment(Reader& reader) {
  ByteReader& in = reader.In();
  const size_t start = in.Offset();
  const std::span<const uint8_t> head = in.Take(kCommentHeaderBytes);
  if (head.empty()) return Failure{reader.Where("the comment", start) + ": ends early"};
  const uint16_t stored = static_cast<uint16_t>(head[0] | head[1] << 8);
  const uint16_t length = static_cast<uint16_t>(head[2] | head[3] << 8);
  const std::span<const uint8_t> text = in.Take(length);
  if (text.size() != length) return Failure{reader.Where("the comment", start) + ": ends early"};
  const uint16_t computed = TeleDiskCrc(text, TeleDiskCrc(head.subspan(2)));
  if (stored != computed) {
    return Failure{reader.Where("the comment", start) + ": its CRC is " + Hex(stored) +
                   ", its bytes give " + Hex(computed)};
  }
  return {};
}

// Run-length blocks: type 0 is a count of literal bytes, type n a count of
// repeats of a pattern of 2^n bytes.
Result<> ExpandRuns(ByteReader& in, std::vector<uint8_t>& data) {
  while (!in.AtEnd()) {
    uint8_t type = 0, count = 0;
    if (!in.Byte(type) || !in.Byte(count)) return Failure{"a run-length block ends early"};
    if (type > kLongestRunBlock) return Failure{"run-length block type " + std::to_string(type)};
    const size_t pattern_bytes = type == 0 ? count : size_t{1} << type;
    const std::span<const uint8_t> pattern = in.Take(pattern_bytes);
    if (pattern.size() != pattern_bytes) return Failure{"a run-length block ends early"};
    for (size_t i = 0; i < (type == 0 ? 1 : count); ++i) {
      data.insert(data.end(), pattern.begin(), pattern.end());
    }
  }
  return {};
}

Result<> ExpandData(uint8_t encoding, std::span<const uint8_t> block, std::vector<uint8_t>& data) {
  ByteReader in(block);
  switch (encoding) {
    case 0:
      data.assign(block.begin(), block.end());
      return {};
    case 1: {
      uint16_t count = 0;
      std::vector<uint8_t> pattern;
      if (!in.Word(count) || !in.Bytes(2, pattern) || !in.AtEnd()) {
        return Failure{"a repeated pattern is not 4 bytes"};
      }
      for (uint16_t i = 0; i < count; ++i) data.insert(data.end(), pattern.begin(), pattern.end());
      return {};
    }
    case 2:
      return ExpandRuns(in, data);
    default:
      return Failure{"data encoding " + std::to_string(encoding) + " is not 0, 1 or 2"};
  }
}

SectorState StateOf(uint8_t flags) {
  if (flags & kNoData) return SectorState::kNotFound;
  const bool deleted = (flags & kDeletedData) != 0;
  if (flags & kCrcError) return deleted ? SectorState::kDeletedBadData : SectorState::kBadData;
  return deleted ? SectorState::kDeleted : SectorState::kGood;
}

// One sector header and its data.
Result<> ParseSector(Reader& reader, Sector& sector) {
  uint8_t& size_code = sector.id.sizeCode;
  ByteReader& in = reader.In();
  const size_t start = in.Offset();
  const auto where = [&](const char* part) { return reader.Where(part, start); };
  uint8_t flags = 0, crc = 0;
  if (!in.Byte(sector.id.cylinder) || !in.Byte(sector.id.head) || !in.Byte(sector.id.record) ||
      !in.Byte(size_code) || !in.Byte(flags) || !in.Byte(crc)) {
    return Failure{where("a sector header") + ": ends early"};
  }
  sector.state = StateOf(flags);
  if (!disk::HasData(sector.state)) return {};
  if (size_code > kMaxSizeCode) {
    return Failure{where("a sector header") + ": size code " + std::to_string(size_code) +
                   " is above 6"};
  }
  const size_t data_start = in.Offset();
  uint16_t length = 0;
  uint8_t encoding = 0;
  if (!in.Word(length) || length == 0 || !in.Byte(encoding)) {
    return Failure{reader.Where("sector data", data_start) + ": ends early"};
  }
  const std::span<const uint8_t> block = in.Take(length - 1u);
  if (block.size() != length - 1u)
    return Failure{reader.Where("sector data", data_start) + ": ends early"};
  if (Result<> expanded = ExpandData(encoding, block, sector.data); !expanded) {
    return Failure{reader.Where("sector data", data_start) + ": " + expanded.Reason()};
  }
  const size_t sector_bytes = size_t{128} << size_code;
  if (sector.data.size() != sector_bytes) {
    return Failure{reader.Where("sector data", data_start) + ": gives " +
                   std::to_string(sector.data.size()) + " bytes for a sector of " +
                   std::to_string(sector_bytes)};
  }
  if (const uint8_t computed = LowCrc(sector.data); computed != crc) {
    return Failure{where("a sector header") + ": its CRC is " + Hex(crc) +
                   ", the sector's data give " + Hex(computed)};
  }
  return {};
}

// One track side, or the end record, which sets `end`.
Result<> ParseTrack(Reader& reader, bool fm_file, uint16_t kbps, Track& track, bool& end) {
  ByteReader& in = reader.In();
  const size_t start = in.Offset();
  uint8_t count = 0, head_byte = 0, crc = 0;
  if (!in.Byte(count)) return Failure{reader.Where("a track header", start) + ": ends early"};
  if (count == kEndOfTracks) {
    end = true;
    return {};
  }
  if (!in.Byte(track.cylinder) || !in.Byte(head_byte) || !in.Byte(crc)) {
    return Failure{reader.Where("a track header", start) + ": ends early"};
  }
  const std::array<uint8_t, 3> fields = {count, track.cylinder, head_byte};
  if (const uint8_t computed = LowCrc(fields); computed != crc) {
    return Failure{reader.Where("a track header", start) + ": its CRC is " + Hex(crc) +
                   ", its bytes give " + Hex(computed)};
  }
  track.head = head_byte & ~kFmFlag;
  if (track.head > 1) {
    return Failure{reader.Where("a track header", start) + ": head byte " + Hex(head_byte) +
                   " names head " + std::to_string(track.head)};
  }
  const bool fm = fm_file || (head_byte & kFmFlag) != 0;
  track.recording = {kbps, !fm};
  track.sectors.resize(count);
  for (Sector& sector : track.sectors) {
    if (Result<> parsed = ParseSector(reader, sector); !parsed) return parsed;
  }
  disk::KeepOneSize(track);
  return {};
}

}  // namespace

bool HasSignature(std::span<const uint8_t> bytes) {
  // Both letters must have the same case, so Parse can tell a packed file by the first letter
  // alone.
  return bytes.size() >= 2 &&
         ((bytes[0] == 'T' && bytes[1] == 'D') || (bytes[0] == 't' && bytes[1] == 'd'));
}

Result<disk::Image> Parse(std::span<const uint8_t> bytes) {
  if (!HasSignature(bytes)) return Failure{"no \"TD\" or \"td\" at the start"};
  if (bytes.size() < kHeaderBytes) {
    return Failure{"the header ends early " + AtByte(bytes.size()) + " of the " +
                   std::to_string(kHeaderBytes) + "-byte header"};
  }
  const std::span<const uint8_t> header = bytes.first(kHeaderBytes);
  if (Result<> checked = CheckHeader(header); !checked) return checked.Failed();
  const bool packed = header[0] == 't';
  std::vector<uint8_t> expanded;
  if (packed) {
    expanded = lzss_huffman::Expand(bytes.subspan(kHeaderBytes), kMostExpandedBytes);
    if (expanded.size() > kMostExpandedBytes) {
      return Failure{"expands to more than " + std::to_string(kMostExpandedBytes) + " bytes"};
    }
  }
  Reader reader(packed ? std::span<const uint8_t>(expanded) : bytes.subspan(kHeaderBytes), packed);
  if (header[7] & kCommentFlag) {
    if (Result<> skipped = SkipComment(reader); !skipped) return skipped.Failed();
  }
  const uint16_t kbps = kRates[header[5] & kRateMask];
  const bool fm_file = (header[5] & kFmFlag) != 0;
  disk::Image image;
  std::set<std::pair<uint8_t, uint8_t>> sides;
  bool end = false;
  while (!end && !reader.In().AtEnd()) {
    const size_t start = reader.In().Offset();
    Track track;
    if (Result<> parsed = ParseTrack(reader, fm_file, kbps, track, end); !parsed) {
      return parsed.Failed();
    }
    if (end) break;
    if (!sides.insert({track.cylinder, track.head}).second) {
      return Failure{reader.Where("a track header", start) + ": cylinder " +
                     std::to_string(track.cylinder) + " head " + std::to_string(track.head) +
                     " is recorded twice"};
    }
    image.tracks.push_back(std::move(track));
  }
  // A file may stop after its last track without the end record: every track is there.
  if (!end) {
    image.warnings.push_back(reader.Where("the file", reader.In().Offset()) +
                             ": ends without the end record after its last track");
  }
  return image;
}

}  // namespace mirrox::host::teledisk
