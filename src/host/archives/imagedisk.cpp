/*
 * Reads and writes ImageDisk files, and holds the rules other formats need to fit its model of one
 * sector size per track. Parse takes the text up to the first 1Ah, then track records until the
 * bytes run out; its helpers return a problem as text, empty for success, and Parse adds where the
 * record began. Serialise goes the other way, handing the header and then each track to a sink.
 * Modes and record types are translated through two tables that both directions share.
 */
#include "host/archives/imagedisk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <utility>

#include "host/files/byte_reader.h"

namespace mirrox::host::imagedisk {

namespace {

// Modes 0 to 5 as ImageDisk numbers them.
constexpr std::array<platform::Recording, 6> kModes = {{
    {500, false},
    {300, false},
    {250, false},
    {500, true},
    {300, true},
    {250, true},
}};

constexpr uint8_t kEndOfComment = 0x1A;
// The head byte combines two flags for optional maps with the head number in its low six bits.
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kHeadMask = 0x3F;
// Mode, cylinder, head and flags, sector count, size code.
constexpr size_t kTrackHeaderBytes = 5;

// The first record type of each state; the next type is the same state compressed.
constexpr std::array<std::pair<SectorState, uint8_t>, 4> kRecordTypes = {{
    {SectorState::kNormal, 0x01},
    {SectorState::kDeleted, 0x03},
    {SectorState::kError, 0x05},
    {SectorState::kDeletedError, 0x07},
}};
constexpr uint8_t kUnavailableRecord = 0x00;
constexpr uint8_t kLastRecordType = 0x08;

// Sector data record `number` of `count`; an empty string when it reads, else
// what is wrong.
std::string ParseSectorData(ByteReader& in, size_t number, size_t count, size_t sector_bytes,
                            Sector& sector) {
  auto problem = [&](const std::string& what) {
    return "sector record " + std::to_string(number) + " of " + std::to_string(count) + what;
  };
  uint8_t type = 0, fill = 0;
  if (!in.Byte(type)) return problem(" ends early");
  if (type > kLastRecordType) return problem(" has type " + Hex(type) + ", not 00h to 08h");
  // An unavailable sector is its type byte alone; its data stays empty.
  if (type == kUnavailableRecord) {
    sector.state = SectorState::kUnavailable;
    return "";
  }
  // Types come in pairs, the odd one plain and the even one compressed: 3 and 4 both give index 1,
  // deleted. Type 0 has already returned, so the subtraction cannot wrap, and type 8 gives the
  // last index, 3.
  sector.state = kRecordTypes[(type - 1u) / 2].first;
  const bool compressed = type % 2 == 0;
  // A compressed record holds one fill byte, a plain one the whole sector.
  if (compressed ? !in.Byte(fill) : !in.Bytes(sector_bytes, sector.data)) {
    return problem(" ends early");
  }
  if (compressed) sector.data.assign(sector_bytes, fill);
  return "";
}

// Fields and maps have no lengths or tags of their own, so they must be read in exactly this
// order. A count of 0 is valid and gives a track without sectors.
std::string ParseTrack(ByteReader& in, Track& track) {
  uint8_t head_byte = 0, count = 0;
  if (!in.Byte(track.mode) || !in.Byte(track.cylinder) || !in.Byte(head_byte) || !in.Byte(count) ||
      !in.Byte(track.sizeCode)) {
    return "the track header ends early";
  }
  if (track.mode >= kModes.size()) {
    return "mode " + std::to_string(track.mode) + " is not 0 to 5";
  }
  track.head = head_byte & kHeadMask;
  if (track.head > 1) {
    return "head byte " + Hex(head_byte) + " names head " + std::to_string(track.head);
  }
  // Checked before the shift below, which then gives at most 128 << 6 = 8192 bytes a sector.
  if (track.sizeCode > kMaxSizeCode) {
    return "sector size code " + std::to_string(track.sizeCode) + " is above 6";
  }
  // The last two start out filled with the track's own numbers, which stand for every sector when
  // the head byte flags no map.
  std::vector<uint8_t> ids, cylinders(count, track.cylinder), heads(count, track.head);
  if (!in.Bytes(count, ids)) return "the sector numbering map ends early";
  if ((head_byte & kCylinderMapFlag) && !in.Bytes(count, cylinders)) {
    return "the cylinder map ends early";
  }
  if ((head_byte & kHeadMapFlag) && !in.Bytes(count, heads)) return "the head map ends early";
  const size_t sector_bytes = size_t{128} << track.sizeCode;
  track.sectors.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Sector& sector = track.sectors[i];
    sector.cylinder = cylinders[i];
    sector.head = heads[i];
    sector.id = ids[i];
    if (std::string problem = ParseSectorData(in, i + 1, count, sector_bytes, sector);
        !problem.empty()) {
      return problem;
    }
  }
  return "";
}

// Looks for the first neighbouring pair that differs. Empty data passes too, so SerialiseSector
// tests for it before taking the first byte.
bool AllEqual(const std::vector<uint8_t>& data) {
  return std::adjacent_find(data.begin(), data.end(), std::not_equal_to<>()) == data.end();
}

void SerialiseSector(const Sector& sector, std::vector<uint8_t>& out) {
  if (sector.state == SectorState::kUnavailable) {
    out.push_back(kUnavailableRecord);
    return;
  }
  uint8_t type = 0;
  // The table lists every state but the unavailable one handled above, so a type is always found.
  for (const auto& [state, first_type] : kRecordTypes) {
    if (state == sector.state) type = first_type;
  }
  // 512 bytes of F6h in a normal sector shrink to the two bytes 02h F6h.
  if (!sector.data.empty() && AllEqual(sector.data)) {
    out.push_back(static_cast<uint8_t>(type + 1));
    out.push_back(sector.data.front());
    return;
  }
  out.push_back(type);
  out.insert(out.end(), sector.data.begin(), sector.data.end());
}

// A map is written only when some sector's ID disagrees with the track's own cylinder or head, and
// its flag must go out in the head byte before it. Head 1 with both maps gives C1h.
void SerialiseTrack(const Track& track, std::vector<uint8_t>& out) {
  const auto& sectors = track.sectors;
  const bool cylinder_map = std::any_of(sectors.begin(), sectors.end(), [&](const Sector& s) {
    return s.cylinder != track.cylinder;
  });
  const bool head_map = std::any_of(sectors.begin(), sectors.end(),
                                    [&](const Sector& s) { return s.head != track.head; });
  out.push_back(track.mode);
  out.push_back(track.cylinder);
  out.push_back(static_cast<uint8_t>(track.head | (cylinder_map ? kCylinderMapFlag : 0) |
                                     (head_map ? kHeadMapFlag : 0)));
  // The count is one byte, so a track may have at most 255 sectors.
  out.push_back(static_cast<uint8_t>(sectors.size()));
  out.push_back(track.sizeCode);
  for (const Sector& sector : sectors) out.push_back(sector.id);
  if (cylinder_map) {
    for (const Sector& sector : sectors) out.push_back(sector.cylinder);
  }
  if (head_map) {
    for (const Sector& sector : sectors) out.push_back(sector.head);
  }
  for (const Sector& sector : sectors) SerialiseSector(sector, out);
}

}  // namespace

bool HasSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

Result<Image> Parse(std::span<const uint8_t> bytes) {
  if (!HasSignature(bytes)) return Failure{"no \"IMD \" at the start"};
  // The first 1Ah ends the comment, so the header text itself can never contain one.
  const auto end_of_comment = std::find(bytes.begin(), bytes.end(), kEndOfComment);
  if (end_of_comment == bytes.end()) return Failure{"no 1Ah ends the comment"};
  Image image;
  image.header.assign(bytes.begin(), end_of_comment);
  ByteReader in(bytes);
  // The extra byte is the 1Ah itself; the reader now stands at the first track record.
  in.Skip(image.header.size() + 1);
  std::set<std::pair<uint8_t, uint8_t>> sides;
  while (!in.AtEnd()) {
    const size_t start = in.Offset();
    Track track;
    std::string problem = ParseTrack(in, track);
    // The side is entered only once its record has parsed. A second record for the same side is
    // refused, as lookups by cylinder and head expect one track.
    if (problem.empty() && !sides.insert({track.cylinder, track.head}).second) {
      problem = "cylinder " + std::to_string(track.cylinder) + " head " +
                std::to_string(track.head) + " is recorded twice";
    }
    if (!problem.empty()) {
      return Failure{"track record " + AtByte(start) + ": " + problem};
    }
    image.tracks.push_back(std::move(track));
  }
  return image;
}

// One buffer serves all the records, so the bytes given to the sink are valid only during that
// call.
void Serialise(const Image& image, const ByteSink& out) {
  std::vector<uint8_t> record(image.header.begin(), image.header.end());
  record.push_back(kEndOfComment);
  out(record);
  for (const Track& track : image.tracks) {
    record.clear();
    SerialiseTrack(track, record);
    out(record);
  }
}

std::vector<uint8_t> Serialise(const Image& image) {
  // Room for the largest the records can be, taken at once: a diskette's file
  // grown by doubling would be copied and its memory touched about twice over.
  size_t bound = image.header.size() + 1;
  for (const Track& track : image.tracks) {
    // Three bytes a sector cover its ID and both optional maps; the type byte and data are added
    // below. A track of 18 sectors of 512 bytes counts 5 + 54 + 18 * 513 = 9293.
    bound += kTrackHeaderBytes + 3 * track.sectors.size();
    for (const Sector& sector : track.sectors) bound += 1 + sector.data.size();
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(bound);
  Serialise(image, [&](std::span<const uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  return bytes;
}

// Appends to the track and moves the kept sectors out of the input list, whose entries should not
// be used afterwards.
void KeepOneSize(std::vector<SizedSector>& sectors, Track& track) {
  constexpr uint8_t kBiosSizeCode = 2;
  const bool any_512 = std::any_of(sectors.begin(), sectors.end(), [](const SizedSector& s) {
    return s.sizeCode == kBiosSizeCode;
  });
  // A list without sectors also takes the 512-byte code, which keeps front() away from an empty
  // vector.
  track.sizeCode = any_512 || sectors.empty() ? kBiosSizeCode : sectors.front().sizeCode;
  std::set<std::array<uint8_t, 3>> ids;
  for (SizedSector& sized : sectors) {
    Sector& sector = sized.sector;
    // An unavailable sector has no data whose length could clash, so it stays whatever its size
    // code. This test precedes the ID test, so a sector dropped for its size does not claim an ID
    // that a later one needs.
    if (sized.sizeCode != track.sizeCode && sector.state != SectorState::kUnavailable) continue;
    if (!ids.insert({sector.cylinder, sector.head, sector.id}).second) continue;
    track.sectors.push_back(std::move(sector));
  }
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
