#include "host/archives/scp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "host/archives/track_timing.h"
#include "host/codec/ibm_encoder.h"
#include "host/files/byte_reader.h"

namespace mirrox::host::scp {

namespace {

using flux_image::LongAt;
using flux_image::PutLong;
using flux_image::SideName;

constexpr size_t kHeaderBytes = 16;
constexpr size_t kRevolutionsAt = 5;
constexpr size_t kFlagsAt = 8;
constexpr size_t kCellWidthAt = 9;
constexpr size_t kHeadsAt = 10;
constexpr size_t kResolutionAt = 11;
constexpr size_t kChecksumAt = 12;
constexpr size_t kTableAt = kHeaderBytes;
constexpr size_t kTableEntries = 168;
constexpr size_t kEntryBytes = 4;
constexpr size_t kTrackHeaderBytes = 4;  // "TRK" and the track's number
constexpr size_t kRevolutionBytes = 12;  // index time, cells, where they lie
constexpr size_t kCellBytes = 2;
constexpr std::string_view kTrackSignature = "TRK";

constexpr uint8_t kIndexCued = 0x01;
constexpr uint8_t k96Tpi = 0x02;
constexpr uint8_t k360Rpm = 0x04;
constexpr uint8_t kReadWrite = 0x10;  // such files carry checksum 0
constexpr uint8_t kExtendedMode = 0x40;

constexpr uint8_t kSixteenBitCells = 16;
constexpr uint8_t kBothHeads = 0;
constexpr uint8_t kSideZeroOnly = 1;
constexpr uint8_t kSideOneOnly = 2;

// 25 ns ticks, the base resolution, which the files written here keep.
constexpr uint32_t kBaseHz = 40'000'000;
constexpr uint32_t kCellCarry = 65536;  // what a cell of 0 adds to the next
// The layout the files written here follow: 2.2, which defines every field
// they fill in.
constexpr uint8_t kVersion = 0x22;
constexpr uint8_t kWrittenRevolutions = 2;
constexpr uint16_t kFastDriveRpm = 360;
constexpr uint16_t kSlowDriveRpm = 300;
constexpr uint8_t kPcOtherDiskType = 0x80;
// The tracks of a 5.25" drive whose pitch is 96 to the inch.
constexpr uint8_t k96TpiTracks = 80;

// The disk type of the PC class of each drive's own diskettes; a format
// without a type of its own takes its drive's, the 2.88 MB one "other".
constexpr std::array<std::pair<uint8_t, uint8_t>, 5> kDiskTypes = {{
    {platform::k360, 0x30},
    {platform::k720, 0x31},
    {platform::k1200, 0x32},
    {platform::k1440, 0x33},
    {platform::k2880, kPcOtherDiskType},
}};
constexpr size_t kReadChunkBytes = size_t{256} * 1024;
// No drive turns slower than this; the flux of a revolution is taken as far
// as this many of its turns.
constexpr uint64_t kLongestTurnMs = 500;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kRevolutionsOfFlux = 2;

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

// One revolution of a track as its header gives it.
struct Revolution {
  uint32_t indexTicks = 0;
  uint32_t cells = 0;
  uint64_t at = 0;  // where its cells lie in the file
};

// A track side the table lists, its revolutions checked against the file.
struct SideEntry {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  std::vector<Revolution> revolutions;
};

struct Header {
  std::array<uint8_t, kHeaderBytes> bytes{};
  uint8_t Revolutions() const { return bytes[kRevolutionsAt]; }
  uint8_t Flags() const { return bytes[kFlagsAt]; }
  uint8_t Heads() const { return bytes[kHeadsAt]; }
  uint32_t SampleHz() const { return kBaseHz / (uint32_t{bytes[kResolutionAt]} + 1); }
  uint16_t DriveRpm() const { return (Flags() & k360Rpm) != 0 ? kFastDriveRpm : kSlowDriveRpm; }
  uint64_t LongestTurnTicks() const { return uint64_t{SampleHz()} * kLongestTurnMs / kMsPerSecond; }
  uint32_t Checksum() const { return LongAt(bytes, kChecksumAt); }
};

Result<Header> ReadHeader(const ByteSource& file) {
  Header header;
  if (!file.Holds(0, kHeaderBytes)) {
    return Failure{"the 16-byte header ends at byte " + std::to_string(file.Size())};
  }
  if (Result<> read = file.Read(0, header.bytes); !read) return read.Failed();
  if (!std::equal(kSignature.begin(), kSignature.end(), header.bytes.begin())) {
    return Failure{"no \"SCP\" at the start"};
  }
  const uint8_t revolutions = header.Revolutions();
  if (revolutions == 0 || revolutions > kMostRevolutions) {
    return Failure{AtByte(kRevolutionsAt) + ": " + std::to_string(revolutions) +
                   " revolutions a track (1 to " + std::to_string(kMostRevolutions) + " are read)"};
  }
  const uint8_t width = header.bytes[kCellWidthAt];
  if (width != 0 && width != kSixteenBitCells) {
    return Failure{AtByte(kCellWidthAt) + ": cells of " + std::to_string(width) +
                   " bits: not supported (16)"};
  }
  if ((header.Flags() & kExtendedMode) != 0) {
    return Failure{AtByte(kFlagsAt) + ": the flags say extended mode, a hard disk's or a tape's"};
  }
  if (header.Heads() > kSideOneOnly) {
    return Failure{AtByte(kHeadsAt) + ": heads " + std::to_string(header.Heads()) +
                   " (0 both, 1 side 0, 2 side 1)"};
  }
  return header;
}

// The table's offsets; a table cut short by the first track's header (as
// some tools write it) ends there.
Result<std::vector<uint32_t>> ReadTable(const ByteSource& file) {
  const size_t room = static_cast<size_t>((file.Size() - kTableAt) / kEntryBytes);
  std::vector<uint8_t> bytes(std::min(kTableEntries, room) * kEntryBytes);
  if (Result<> read = file.Read(kTableAt, bytes); !read) return read.Failed();
  std::vector<uint32_t> table;
  for (size_t at = 0; at < bytes.size(); at += kEntryBytes) table.push_back(LongAt(bytes, at));
  size_t entries = table.size();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == 0) continue;
    if (table[i] < kTableAt + (i + 1) * kEntryBytes) {
      return Failure{"the track table's entry " + AtByte(kTableAt + i * kEntryBytes) +
                     " points into the table, " + AtByte(table[i])};
    }
    entries = std::min<size_t>(entries, (table[i] - kTableAt) / kEntryBytes);
  }
  table.resize(entries);
  return table;
}

// Where each entry's side lies: track = cylinder x 2 + head; a file of one
// side keeps its tracks on that side's entries, or, as older ones do, on
// consecutive entries, which tell themselves by using both kinds.
std::pair<uint8_t, uint8_t> SideOfEntry(size_t entry, uint8_t heads, bool consecutive) {
  if (consecutive) return {static_cast<uint8_t>(entry), heads == kSideOneOnly ? 1 : 0};
  return {static_cast<uint8_t>(entry / 2), static_cast<uint8_t>(entry % 2)};
}

Result<SideEntry> ReadTrackHeader(const ByteSource& file, const Header& header, size_t entry,
                                  uint32_t at, std::pair<uint8_t, uint8_t> side) {
  const std::string name = "track " + std::to_string(entry) + " (" +
                           SideName(side.first, side.second) + ", table " +
                           AtByte(kTableAt + entry * kEntryBytes) + ")";
  const size_t bytes = kTrackHeaderBytes + size_t{header.Revolutions()} * kRevolutionBytes;
  if (!file.Holds(at, bytes)) {
    return Failure{name + ": its header of " + std::to_string(bytes) + " bytes " + AtByte(at) +
                   " runs past the end of the file"};
  }
  std::vector<uint8_t> head(bytes);
  if (Result<> read = file.Read(at, head); !read) return read.Failed();
  if (!std::equal(kTrackSignature.begin(), kTrackSignature.end(), head.begin())) {
    return Failure{name + ": no \"TRK\" " + AtByte(at)};
  }
  SideEntry side_entry{side.first, side.second, {}};
  for (size_t r = 0; r < header.Revolutions(); ++r) {
    const size_t field = kTrackHeaderBytes + r * kRevolutionBytes;
    const Revolution revolution{LongAt(head, field), LongAt(head, field + 4),
                                uint64_t{at} + LongAt(head, field + 8)};
    const std::string where =
        name + " revolution " + std::to_string(r + 1) + " (" + AtByte(at + field) + ")";
    if (revolution.indexTicks > header.LongestTurnTicks()) {
      return Failure{where + ": an index time of " + std::to_string(revolution.indexTicks) +
                     " ticks, more than a turn of " + std::to_string(kLongestTurnMs) + " ms"};
    }
    if (revolution.cells > kMostCellsPerRevolution) {
      return Failure{where + ": " + std::to_string(revolution.cells) + " cells, more than " +
                     std::to_string(kMostCellsPerRevolution)};
    }
    const uint64_t cell_bytes = uint64_t{revolution.cells} * kCellBytes;
    if (!file.Holds(revolution.at, cell_bytes)) {
      return Failure{where + ": " + std::to_string(cell_bytes) + " bytes of cells " +
                     AtByte(static_cast<size_t>(revolution.at)) + " run past the end of the file"};
    }
    // A revolution of no cells is none: some tools pad the table so.
    if (revolution.cells != 0) side_entry.revolutions.push_back(revolution);
  }
  return side_entry;
}

// The side's revolutions one after another, as the head passed them: the
// flux is continuous, and each index time is where the next revolution
// begins, whether or not the capture began at the index.
// `bytes` and `stream` keep their memory from side to side.
Result<> ReadFlux(const ByteSource& file, const Header& header, const SideEntry& side,
                  std::vector<uint8_t>& bytes, disk::FluxStream& stream) {
  stream.sampleHz = header.SampleHz();
  stream.indexTicks.assign(1, 0);
  size_t cells = 0;
  for (const Revolution& revolution : side.revolutions) cells += revolution.cells;
  // Sized once and cut to what it holds: the loop below runs for every cell.
  std::vector<uint32_t>& intervals = stream.intervals;
  intervals.resize(cells);
  size_t count = 0;
  uint64_t carry = 0;
  for (const Revolution& revolution : side.revolutions) {
    bytes.resize(size_t{revolution.cells} * kCellBytes);
    if (Result<> read = file.Read(revolution.at, bytes); !read) return read;
    // Flux that runs on past twice its revolution is no drive's: what a
    // decoder would make of it is kept within that.
    const uint64_t most =
        kRevolutionsOfFlux *
        (revolution.indexTicks != 0 ? revolution.indexTicks : header.LongestTurnTicks());
    uint64_t turned = 0;
    for (size_t at = 0; at < bytes.size() && turned <= most; at += kCellBytes) {
      const uint32_t cell = uint32_t{bytes[at]} << 8 | bytes[at + 1];
      if (cell == 0) {
        carry += kCellCarry;
        continue;
      }
      const auto interval = static_cast<uint32_t>(
          std::min<uint64_t>(carry + cell, std::numeric_limits<uint32_t>::max()));
      intervals[count++] = interval;
      turned += interval;
      carry = 0;
    }
    if (revolution.indexTicks != 0) turned = revolution.indexTicks;
    stream.indexTicks.push_back(stream.indexTicks.back() + turned);
  }
  intervals.resize(count);
  return {};
}

// What the file's bytes from the table on add up to.
Result<uint32_t> SumOf(const ByteSource& file) {
  std::vector<uint8_t> chunk(kReadChunkBytes);
  uint32_t sum = 0;
  for (uint64_t at = kTableAt; at < file.Size(); at += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kReadChunkBytes, file.Size() - at)));
    if (Result<> read = file.Read(at, chunk); !read) return read.Failed();
    sum = std::accumulate(chunk.begin(), chunk.end(), sum);
  }
  return sum;
}

// ---- Writing

// The revolutions of a stream, as each index begins one: the intervals whose
// flux change comes after one index and by the next.
std::vector<std::span<const uint32_t>> RevolutionsOf(const disk::FluxStream& stream) {
  std::vector<std::span<const uint32_t>> revolutions;
  const std::span<const uint32_t> intervals = stream.intervals;
  uint64_t tick = 0;
  size_t at = 0;
  for (size_t index = 1; index < stream.indexTicks.size(); ++index) {
    const size_t first = at;
    while (at < intervals.size() && tick + intervals[at] <= stream.indexTicks[index]) {
      tick += intervals[at++];
    }
    revolutions.push_back(intervals.subspan(first, at - first));
  }
  return revolutions;
}

void PutCells(std::vector<uint8_t>& out, std::span<const uint32_t> intervals) {
  for (uint32_t interval : intervals) {
    for (; interval >= kCellCarry; interval -= kCellCarry) {
      out.push_back(0);
      out.push_back(0);
    }
    // A cell of 0 is a carry: whole carries end one tick longer.
    if (interval == 0) interval = 1;
    out.push_back(static_cast<uint8_t>(interval >> 8));
    out.push_back(static_cast<uint8_t>(interval & 0xFF));
  }
}

// A side's track header and cells: two revolutions from the index.
Result<std::vector<uint8_t>> TrackBlock(const disk::Track& track, uint8_t number,
                                        const archives::TrackTiming& timing) {
  const Result<disk::FluxStream> revolution = flux_image::RevolutionOf(track, timing, kBaseHz);
  if (!revolution) return revolution.Failed();
  const disk::FluxStream stream = codec::Revolutions(*revolution, kWrittenRevolutions);
  const std::vector<std::span<const uint32_t>> revolutions = RevolutionsOf(stream);
  std::vector<uint8_t> cells;
  std::vector<uint8_t> block(kTrackSignature.begin(), kTrackSignature.end());
  block.push_back(number);
  const size_t header_bytes = kTrackHeaderBytes + revolutions.size() * kRevolutionBytes;
  for (size_t r = 0; r < revolutions.size(); ++r) {
    const size_t first = cells.size();
    PutCells(cells, revolutions[r]);
    PutLong(block, static_cast<uint32_t>(stream.indexTicks[r + 1] - stream.indexTicks[r]));
    PutLong(block, static_cast<uint32_t>((cells.size() - first) / kCellBytes));
    PutLong(block, static_cast<uint32_t>(header_bytes + first));
  }
  block.insert(block.end(), cells.begin(), cells.end());
  return block;
}

uint8_t DiskTypeOf(const platform::DisketteFormat& format) {
  const uint8_t own = platform::OwnDriveOf(format).type;
  for (const auto& [drive, type] : kDiskTypes) {
    if (drive == own) return type;
  }
  return kPcOtherDiskType;
}

uint8_t FlagsOf(uint8_t drive_type) {
  const platform::DriveTypeRow& drive = *platform::DriveTypeOf(drive_type);
  uint8_t flags = kIndexCued;
  if (platform::FiveAndAQuarterInch(drive.type) && drive.tracks == k96TpiTracks) {
    flags |= k96Tpi;
  }
  if (drive.rpm == kFastDriveRpm) flags |= k360Rpm;
  return flags;
}

}  // namespace

Result<disk::Image> Read(const ByteSource& file, const flux_image::FluxReading& how) {
  const Result<Header> header = ReadHeader(file);
  if (!header) return header.Failed();
  const Result<std::vector<uint32_t>> table = ReadTable(file);
  if (!table) return table.Failed();
  bool even = false, odd = false;
  for (size_t entry = 0; entry < table->size(); ++entry) {
    if ((*table)[entry] == 0) continue;
    (entry % 2 == 0 ? even : odd) = true;
  }
  const bool consecutive = header->Heads() != kBothHeads && even && odd;
  std::vector<SideEntry> sides;
  for (size_t entry = 0; entry < table->size(); ++entry) {
    if ((*table)[entry] == 0) continue;
    Result<SideEntry> side = ReadTrackHeader(file, *header, entry, (*table)[entry],
                                             SideOfEntry(entry, header->Heads(), consecutive));
    if (!side) return side.Failed();
    sides.push_back(std::move(*side));
  }
  disk::Image image;
  flux_image::SideDecoder decoder(header->DriveRpm(), how.rescue || how.check);
  std::vector<uint8_t> bytes;
  disk::FluxStream stream;
  for (const SideEntry& side : sides) {
    if (how.check && side.cylinder != 0) continue;
    if (Result<> read = ReadFlux(file, *header, side, bytes, stream); !read) return read.Failed();
    disk::Track track = decoder.Decode(stream, side.cylinder, side.head);
    if (!track.sectors.empty()) image.tracks.push_back(std::move(track));
  }
  if (Result<> pc = flux_image::IbmCylinderZero(image); !pc) return pc.Failed();
  const bool summed = (header->Flags() & kReadWrite) == 0 || header->Checksum() != 0;
  if (!how.check && summed) {
    const Result<uint32_t> sum = SumOf(file);
    if (!sum) return sum.Failed();
    if (*sum != header->Checksum()) {
      image.warnings.push_back("the checksum " + AtByte(kChecksumAt) + " is " +
                               Hex32(header->Checksum()) + ", the bytes from byte " +
                               std::to_string(kTableAt) + " on add up to " + Hex32(*sum) +
                               "; read all the same");
    }
  }
  return image;
}

Result<> Write(const disk::Image& image, uint8_t drive_type, const ByteSink& out) {
  const archives::TrackTiming timing = archives::TimingIn(image, drive_type);
  const uint8_t cylinders = disk::CylindersOf(image);
  if (size_t{cylinders} * 2 > kTableEntries) {
    return Failure{std::to_string(cylinders) + " cylinders do not fit an SCP file's " +
                   std::to_string(kTableEntries / 2)};
  }
  const bool one_side = disk::HeadsOf(image) <= 1;
  // First the size and sum of every side, then the file front to back.
  std::array<uint32_t, kTableEntries> table{};
  uint32_t sum = 0;
  uint32_t at = kTableAt + kTableEntries * kEntryBytes;
  size_t first = kTableEntries, last = 0;
  for (const disk::Track& track : image.tracks) {
    const size_t entry = size_t{track.cylinder} * 2 + track.head;
    if (track.sectors.empty() || entry >= kTableEntries || table[entry] != 0) continue;
    const Result<std::vector<uint8_t>> block =
        TrackBlock(track, static_cast<uint8_t>(entry), timing);
    if (!block) return block.Failed();
    table[entry] = at;
    at += static_cast<uint32_t>(block->size());
    sum = std::accumulate(block->begin(), block->end(), sum);
    first = std::min(first, entry);
    last = std::max(last, entry);
  }
  if (first == kTableEntries) first = 0;
  std::vector<uint8_t> head(kSignature.begin(), kSignature.end());
  head.push_back(kVersion);
  head.push_back(DiskTypeOf(*timing.format));
  head.push_back(kWrittenRevolutions);
  head.push_back(static_cast<uint8_t>(first));
  head.push_back(static_cast<uint8_t>(last));
  head.push_back(FlagsOf(timing.driveType));
  head.push_back(0);  // 16-bit cells
  head.push_back(one_side ? kSideZeroOnly : kBothHeads);
  head.push_back(0);  // 25 ns
  std::vector<uint8_t> entries;
  for (const uint32_t offset : table) PutLong(entries, offset);
  sum = std::accumulate(entries.begin(), entries.end(), sum);
  PutLong(head, sum);
  out(head);
  out(entries);
  for (size_t entry = 0; entry < kTableEntries; ++entry) {
    if (table[entry] == 0) continue;
    const disk::Track& track =
        *disk::FindTrack(image, static_cast<uint8_t>(entry / 2), static_cast<uint8_t>(entry % 2));
    const Result<std::vector<uint8_t>> block =
        TrackBlock(track, static_cast<uint8_t>(entry), timing);
    if (!block) return block.Failed();
    out(*block);
  }
  return {};
}

Result<> CanHold(const disk::Track& track) {
  return flux_image::CanHold(track, "an SCP flux image");
}

}  // namespace mirrox::host::scp
