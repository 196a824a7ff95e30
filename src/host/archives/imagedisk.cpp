#include "host/archives/imagedisk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "host/files/byte_reader.h"
#include "platform/formats.h"

namespace mirrox::host::imagedisk {

namespace {

using disk::Sector;
using disk::SectorState;
using disk::Track;

// Modes 0 to 5 as ImageDisk numbers them.
constexpr std::array<platform::Recording, 6> kModes = {{
    {500, false},
    {300, false},
    {250, false},
    {500, true},
    {300, true},
    {250, true},
}};
constexpr uint8_t kFastestMfmMode = 3;
constexpr size_t kMostSectors = 255;

constexpr uint8_t kEndOfComment = 0x1A;
// The head byte combines two flags for optional maps with the head number in its low six bits.
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kHeadMask = 0x3F;
// Mode, cylinder, head and flags, sector count, size code.
constexpr size_t kTrackHeaderBytes = 5;

// The first record type of each state; the next type is the same state compressed.
constexpr std::array<std::pair<SectorState, uint8_t>, 4> kRecordTypes = {{
    {SectorState::kGood, 0x01},
    {SectorState::kDeleted, 0x03},
    {SectorState::kBadData, 0x05},
    {SectorState::kDeletedBadData, 0x07},
}};
constexpr uint8_t kUnavailableRecord = 0x00;
constexpr uint8_t kLastRecordType = 0x08;

// The most 512-byte sectors a track of the fastest mode's rate holds in any
// format: a mode 3 track of more was recorded faster (the 2.88 MB diskette's
// 1 Mbit/s, which ImageDisk's modes stop short of), as libdsk writes it.
constexpr uint8_t MostSectorsAt(uint16_t kbps) {
  uint8_t most = 0;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    if (format.dataRateKbps == kbps) most = std::max(most, format.sectorsPerTrack);
  }
  return most;
}

uint16_t FastestRate() {
  uint16_t fastest = 0;
  for (const platform::DriveTypeRow& drive : platform::kDriveTypes) {
    fastest = std::max(fastest, drive.topRateKbps);
  }
  return fastest;
}

bool AllOfSize(const Track& track, uint8_t size_code) {
  return std::all_of(track.sectors.begin(), track.sectors.end(),
                     [&](const Sector& s) { return s.id.sizeCode == size_code; });
}

// The size code of the track's record: that of its sectors.
uint8_t SizeCodeOf(const Track& track) {
  return track.sectors.empty() ? disk::kSizeCode512 : track.sectors.front().id.sizeCode;
}

bool ReadsAsFaster(const Track& track) {
  const platform::Recording fastest_mode = kModes[kFastestMfmMode];
  return SizeCodeOf(track) == disk::kSizeCode512 &&
         track.sectors.size() > MostSectorsAt(fastest_mode.kbps);
}

platform::Recording RecordingOfMode(uint8_t mode, const Track& track) {
  platform::Recording recording = imagedisk::RecordingOfMode(mode);
  if (mode == kFastestMfmMode && ReadsAsFaster(track)) recording.kbps = FastestRate();
  return recording;
}

std::optional<uint8_t> ModeOf(const Track& track) {
  const platform::Recording& r = track.recording;
  if (const std::optional<uint8_t> mode = imagedisk::ModeOf(r)) return mode;
  // A faster MFM track is kept as mode 3 when its sectors tell the rate again.
  if (r.mfm && r.kbps == FastestRate() && ReadsAsFaster(track)) return kFastestMfmMode;
  return std::nullopt;
}

// Sector data record `number` of `count`.
Result<> ParseSectorData(ByteReader& in, size_t number, size_t count, size_t sector_bytes,
                         Sector& sector) {
  auto problem = [&](const std::string& what) {
    return Failure{"sector record " + std::to_string(number) + " of " + std::to_string(count) +
                   what};
  };
  uint8_t type = 0, fill = 0;
  if (!in.Byte(type)) return problem(" ends early");
  if (type > kLastRecordType) return problem(" has type " + Hex(type) + ", not 00h to 08h");
  if (type == kUnavailableRecord) {
    sector.state = SectorState::kNotFound;
    return {};
  }
  sector.state = kRecordTypes[(type - 1u) / 2].first;
  const bool compressed = type % 2 == 0;
  if (compressed ? !in.Byte(fill) : !in.Bytes(sector_bytes, sector.data)) {
    return problem(" ends early");
  }
  if (compressed) sector.data.assign(sector_bytes, fill);
  return {};
}

Result<> ParseTrack(ByteReader& in, Track& track) {
  uint8_t mode = 0, head_byte = 0, count = 0, size_code = 0;
  if (!in.Byte(mode) || !in.Byte(track.cylinder) || !in.Byte(head_byte) || !in.Byte(count) ||
      !in.Byte(size_code)) {
    return Failure{"the track header ends early"};
  }
  if (mode >= kModes.size()) return Failure{"mode " + std::to_string(mode) + " is not 0 to 5"};
  track.head = head_byte & kHeadMask;
  if (track.head > 1) {
    return Failure{"head byte " + Hex(head_byte) + " names head " + std::to_string(track.head)};
  }
  if (size_code > kMaxSizeCode) {
    return Failure{"sector size code " + std::to_string(size_code) + " is above 6"};
  }
  std::vector<uint8_t> ids, cylinders(count, track.cylinder), heads(count, track.head);
  if (!in.Bytes(count, ids)) return Failure{"the sector numbering map ends early"};
  if ((head_byte & kCylinderMapFlag) && !in.Bytes(count, cylinders)) {
    return Failure{"the cylinder map ends early"};
  }
  if ((head_byte & kHeadMapFlag) && !in.Bytes(count, heads)) {
    return Failure{"the head map ends early"};
  }
  track.sectors.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Sector& sector = track.sectors[i];
    sector.id = {cylinders[i], heads[i], ids[i], size_code};
    if (Result<> parsed =
            ParseSectorData(in, i + 1, count, disk::BytesOfSizeCode(size_code), sector);
        !parsed) {
      return parsed;
    }
  }
  track.recording = RecordingOfMode(mode, track);
  return {};
}

// Looks for the first neighbouring pair that differs. Empty data passes too, so SerialiseSector
// tests for it before taking the first byte.
bool AllEqual(const std::vector<uint8_t>& data) {
  return std::adjacent_find(data.begin(), data.end(), std::not_equal_to<>()) == data.end();
}

void SerialiseSector(const Sector& sector, std::vector<uint8_t>& out) {
  if (!disk::HasData(sector.state)) {
    out.push_back(kUnavailableRecord);
    return;
  }
  uint8_t type = 0;
  for (const auto& [state, first_type] : kRecordTypes) {
    if (state == sector.state) type = first_type;
  }
  if (!sector.data.empty() && AllEqual(sector.data)) {
    out.push_back(static_cast<uint8_t>(type + 1));
    out.push_back(sector.data.front());
    return;
  }
  out.push_back(type);
  out.insert(out.end(), sector.data.begin(), sector.data.end());
}

void SerialiseTrack(const Track& track, uint8_t mode, std::vector<uint8_t>& out) {
  const auto& sectors = track.sectors;
  const bool cylinder_map = std::any_of(sectors.begin(), sectors.end(), [&](const Sector& s) {
    return s.id.cylinder != track.cylinder;
  });
  const bool head_map = std::any_of(sectors.begin(), sectors.end(),
                                    [&](const Sector& s) { return s.id.head != track.head; });
  out.push_back(mode);
  out.push_back(track.cylinder);
  out.push_back(static_cast<uint8_t>(track.head | (cylinder_map ? kCylinderMapFlag : 0) |
                                     (head_map ? kHeadMapFlag : 0)));
  out.push_back(static_cast<uint8_t>(sectors.size()));
  out.push_back(SizeCodeOf(track));
  for (const Sector& sector : sectors) out.push_back(sector.id.record);
  if (cylinder_map) {
    for (const Sector& sector : sectors) out.push_back(sector.id.cylinder);
  }
  if (head_map) {
    for (const Sector& sector : sectors) out.push_back(sector.id.head);
  }
  for (const Sector& sector : sectors) SerialiseSector(sector, out);
}

std::string SideName(const Track& track) {
  return "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head);
}

}  // namespace

bool HasSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

Result<disk::Image> Parse(std::span<const uint8_t> bytes) {
  if (!HasSignature(bytes)) return Failure{"no \"IMD \" at the start"};
  const auto end_of_comment = std::find(bytes.begin(), bytes.end(), kEndOfComment);
  if (end_of_comment == bytes.end()) return Failure{"no 1Ah ends the comment"};
  disk::Image image;
  image.comment.assign(bytes.begin(), end_of_comment);
  ByteReader in(bytes);
  in.Skip(image.comment.size() + 1);
  std::set<std::pair<uint8_t, uint8_t>> sides;
  while (!in.AtEnd()) {
    const size_t start = in.Offset();
    Track track;
    Result<> parsed = ParseTrack(in, track);
    if (parsed && !sides.insert({track.cylinder, track.head}).second) {
      parsed = Failure{SideName(track) + " is recorded twice"};
    }
    if (!parsed) return Failure{"track record " + AtByte(start) + ": " + parsed.Reason()};
    image.tracks.push_back(std::move(track));
  }
  return image;
}

Result<> CanHold(const Track& track) {
  if (track.sectors.size() > kMostSectors) {
    return Failure{SideName(track) + ": " + std::to_string(track.sectors.size()) + " sectors"};
  }
  const uint8_t size_code = SizeCodeOf(track);
  if (size_code > kMaxSizeCode || !AllOfSize(track, size_code)) {
    return Failure{SideName(track) + ": sectors of another size than its first"};
  }
  if (!ModeOf(track)) {
    return Failure{SideName(track) + ": no mode for " + std::to_string(track.recording.kbps) +
                   " kbit/s " + (track.recording.mfm ? "MFM" : "FM")};
  }
  return {};
}

Result<> Serialise(const disk::Image& image, const ByteSink& out) {
  for (const Track& track : image.tracks) {
    if (Result<> held = CanHold(track); !held) return held;
  }
  std::vector<uint8_t> record(image.comment.begin(), image.comment.end());
  record.push_back(kEndOfComment);
  out(record);
  for (const Track& track : image.tracks) {
    record.clear();
    SerialiseTrack(track, *ModeOf(track), record);
    out(record);
  }
  return {};
}

Result<std::vector<uint8_t>> Serialise(const disk::Image& image) {
  // Room for the largest the records can be, taken at once: a diskette's file
  // grown by doubling would be copied and its memory touched about twice over.
  size_t bound = image.comment.size() + 1;
  for (const Track& track : image.tracks) {
    bound += kTrackHeaderBytes + 3 * track.sectors.size();
    for (const Sector& sector : track.sectors) bound += 1 + sector.data.size();
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(bound);
  const Result<> written = Serialise(image, [&](std::span<const uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  if (!written) return written.Failed();
  return bytes;
}

platform::Recording RecordingOfMode(uint8_t mode) {
  return mode < kModes.size() ? kModes[mode] : platform::Recording{};
}

// The inverse of RecordingOfMode: both rate and encoding must match, so 300 kbit/s gives mode 4
// with MFM and mode 1 without.
std::optional<uint8_t> ModeOf(platform::Recording recording) {
  for (size_t mode = 0; mode < kModes.size(); ++mode) {
    if (kModes[mode].kbps == recording.kbps && kModes[mode].mfm == recording.mfm) {
      return static_cast<uint8_t>(mode);
    }
  }
  return std::nullopt;
}

std::string Header(const Timestamp& when, std::string_view comment) {
  // Large enough for any field values: a five-digit year and three digits in each other field make
  // 37 characters and the closing zero.
  char line[40];
  std::snprintf(line, sizeof line, "IMD 1.18: %02u/%02u/%04u %02u:%02u:%02u\r\n",
                unsigned{when.day}, unsigned{when.month}, unsigned{when.year}, unsigned{when.hour},
                unsigned{when.minute}, unsigned{when.second});
  return line + std::string(comment);
}

}  // namespace mirrox::host::imagedisk
