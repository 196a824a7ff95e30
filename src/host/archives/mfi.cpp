#include "host/archives/mfi.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "host/archives/track_timing.h"
#include "host/files/byte_reader.h"

namespace mirrox::host::mfi {

namespace {

using flux_image::LongAt;
using flux_image::PutLong;
using flux_image::SideName;

constexpr size_t kHeaderBytes = 32;
constexpr size_t kCylindersAt = 16;
constexpr size_t kHeadsAt = 20;
constexpr size_t kFormFactorAt = 24;
constexpr size_t kVariantAt = 28;
constexpr size_t kSignatureBytes = 16;  // the text and its NUL
constexpr size_t kEntryBytes = 16;
constexpr size_t kCellBytes = 4;
constexpr uint32_t kCylinderMask = 0x3FFFFFFF;
constexpr unsigned kResolutionShift = 30;
constexpr uint32_t kFinestResolution = 2;  // quarter tracks
constexpr uint32_t kPositionMask = 0x0FFFFFFF;
constexpr unsigned kKindShift = 28;
constexpr uint64_t kUnitsPerTurn = 200'000'000;
constexpr uint64_t kSecondsPerMinute = 60;

// Version 2's kinds of word.
constexpr uint32_t kFluxChange = 0;
constexpr uint32_t kZoneEnd = 3;  // after a neutral (1) or damaged (2) zone's start
// Version 1's kinds of run.
constexpr uint32_t kMagnetisedA = 0;
constexpr uint32_t kMagnetisedB = 1;
constexpr uint32_t kDamagedRun = 3;  // after a neutral run (2)

constexpr std::string_view kFiveAndAQuarterInch = "525 ";
constexpr std::string_view kThreeAndAHalfInch = "35  ";
constexpr std::string_view kOneSide = "SSDD";
// The variant of a two-sided diskette by its own drive's rate.
constexpr std::array<std::pair<uint16_t, std::string_view>, 3> kVariants = {{
    {250, "DSDD"},
    {500, "DSHD"},
    {1000, "DSED"},
}};
constexpr uint16_t kHighDensityRpm = 360;  // a 5.25" high-density drive's
constexpr uint16_t kUsualRpm = 300;
// Quick to pack: a side's cells are a few values over and over, which the
// fastest level already packs well.
constexpr int kCompression = Z_BEST_SPEED;

std::string_view TextAt(std::span<const uint8_t> bytes, size_t at, size_t length) {
  return {reinterpret_cast<const char*>(bytes.data() + at), length};
}

struct Header {
  std::array<uint8_t, kHeaderBytes> bytes{};
  bool first = false;  // version 1
  uint32_t cylinders = 0;
  uint32_t resolution = 0;  // whole, half or quarter tracks
  uint32_t heads = 0;
  // The drive a file of this form factor and variant turns in: a 5.25"
  // high-density one at 360 rpm, every other at 300.
  uint16_t Rpm() const {
    const bool fast = TextAt(bytes, kFormFactorAt, 4) == kFiveAndAQuarterInch &&
                      TextAt(bytes, kVariantAt, 4) == kVariants[1].second;
    return fast ? kHighDensityRpm : kUsualRpm;
  }
};

struct Entry {
  size_t at = 0;  // where the entry lies
  uint8_t cylinder = 0, head = 0;
  uint32_t offset = 0, packed = 0, unpacked = 0;
  std::string Name() const { return SideName(cylinder, head) + " (entry " + AtByte(at) + ")"; }
};

Result<Header> ReadHeader(const ByteSource& file) {
  Header header;
  if (!file.Holds(0, kHeaderBytes)) {
    return Failure{"the 32-byte header ends at byte " + std::to_string(file.Size())};
  }
  if (Result<> read = file.Read(0, header.bytes); !read) return read.Failed();
  const std::string_view signature = TextAt(header.bytes, 0, kSignatureBytes);
  header.first = signature == std::string(kFirstSignature) + '\0';
  if (!header.first && signature != std::string(kSignature) + '\0') {
    return Failure{"no \"MAMEFLOPPYIMAGE\" at the start"};
  }
  const uint32_t cylinders = LongAt(header.bytes, kCylindersAt);
  header.cylinders = cylinders & kCylinderMask;
  header.resolution = cylinders >> kResolutionShift;
  header.heads = LongAt(header.bytes, kHeadsAt);
  if (header.resolution > kFinestResolution) {
    return Failure{AtByte(kCylindersAt) + ": track resolution " +
                   std::to_string(header.resolution) + " (0 whole, 1 half, 2 quarter tracks)"};
  }
  if (header.cylinders > kMostCylinders) {
    return Failure{AtByte(kCylindersAt) + ": " + std::to_string(header.cylinders) +
                   " cylinders, more than " + std::to_string(kMostCylinders)};
  }
  if (header.heads > kMostHeads) {
    return Failure{AtByte(kHeadsAt) + ": " + std::to_string(header.heads) + " heads, more than " +
                   std::to_string(kMostHeads)};
  }
  return header;
}

// The entries of the whole tracks, each checked against the file; a finer
// resolution's tracks between them are not read.
Result<std::vector<Entry>> ReadEntries(const ByteSource& file, const Header& header) {
  const uint64_t count = (uint64_t{header.cylinders} << header.resolution) * header.heads;
  if (!file.Holds(kHeaderBytes, count * kEntryBytes)) {
    return Failure{"the track table of " + std::to_string(count) + " entries " +
                   AtByte(kHeaderBytes) + " runs past the end of the file"};
  }
  std::vector<uint8_t> table(static_cast<size_t>(count * kEntryBytes));
  if (Result<> read = file.Read(kHeaderBytes, table); !read) return read.Failed();
  std::vector<Entry> entries;
  for (uint32_t cylinder = 0; cylinder < header.cylinders; ++cylinder) {
    for (uint32_t head = 0; head < header.heads; ++head) {
      const size_t at =
          ((size_t{cylinder} << header.resolution) * header.heads + head) * kEntryBytes;
      Entry entry{kHeaderBytes + at, static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head),
                  LongAt(table, at), LongAt(table, at + 4),          LongAt(table, at + 8)};
      // An unformatted side has no cells at all.
      if (entry.unpacked == 0) continue;
      if (entry.unpacked % kCellBytes != 0 || entry.unpacked / kCellBytes > kMostCells) {
        return Failure{entry.Name() + ": " + std::to_string(entry.unpacked) +
                       " bytes of cells, not a whole number of at most " +
                       std::to_string(kMostCells) + " 32-bit cells"};
      }
      if (!file.Holds(entry.offset, entry.packed)) {
        return Failure{entry.Name() + ": " + std::to_string(entry.packed) + " bytes " +
                       AtByte(entry.offset) + " run past the end of the file"};
      }
      entries.push_back(entry);
    }
  }
  return entries;
}

uint32_t KindOf(uint32_t cell) {
  return cell >> kKindShift;
}

Failure PastTheTurn(size_t cell) {
  return Failure{"cell " + std::to_string(cell) + " lies past the end of the revolution"};
}

Failure OfNoKind(size_t cell, uint32_t kind) {
  return Failure{"cell " + std::to_string(cell) + " is of kind " + std::to_string(kind)};
}

// Reads one side after another into buffers it keeps, so that the memory
// for a side is taken once, not once a side.
class SideReader {
 public:
  SideReader(const ByteSource& file, const Header& header) : file_(file), header_(header) {
    stream_.sampleHz = static_cast<uint32_t>(kUnitsPerTurn * header.Rpm() / kSecondsPerMinute);
    stream_.indexTicks = {0, kUnitsPerTurn};
  }

  // The side's flux, good until the next side is read: turned twice, so
  // that a sector across the index reads whole, with the index times of one
  // revolution, in ticks of 1/200,000,000 of it.
  Result<> Read(const Entry& entry) {
    if (Result<> cells = Inflate(entry); !cells) return cells;
    // Sized once for both turns and cut to what they hold: the loops run for
    // every flux change.
    stream_.intervals.resize(2 * cells_.size() + 2);
    count_ = 0;
    last_ = 0;
    changed_ = false;
    if (Result<> changes = header_.first ? FirstChanges() : Changes(); !changes) return changes;
    TurnAgain();
    return {};
  }
  const disk::FluxStream& Stream() const { return stream_; }

 private:
  // The cells packed as zlib packs them. Their checksum is not looked at:
  // the fields of the sectors in them carry CRCs of their own, which judge
  // what the cells give.
  Result<> Inflate(const Entry& entry) {
    packed_.resize(entry.packed);
    if (Result<> read = file_.Read(entry.offset, packed_); !read) return read;
    cells_.resize(entry.unpacked / kCellBytes);
    if (Result<> inflated = RawInflate(entry.unpacked); !inflated) {
      return Failure{std::to_string(entry.packed) + " bytes " + AtByte(entry.offset) +
                     " do not inflate to its " + std::to_string(entry.unpacked) + " (" +
                     inflated.Reason() + ")"};
    }
    if constexpr (std::endian::native == std::endian::big) {
      for (uint32_t& cell : cells_) {
        cell = cell >> 24 | (cell >> 8 & 0xFF00) | (cell << 8 & 0xFF0000) | cell << 24;
      }
    }
    return {};
  }

  // The deflate stream behind the zlib header, to its end, which must give
  // exactly `unpacked` bytes.
  Result<> RawInflate(uint32_t unpacked) {
    constexpr size_t kZlibHeader = 2;
    constexpr unsigned kDeflate = 8, kMethodMask = 0x0F, kCheckDivisor = 31, kDictionary = 0x20;
    if (packed_.size() < kZlibHeader || (packed_[0] & kMethodMask) != kDeflate ||
        (unsigned{packed_[0]} << 8 | packed_[1]) % kCheckDivisor != 0 ||
        (packed_[1] & kDictionary) != 0) {
      return Failure{"no zlib header"};
    }
    z_stream z{};
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK) return Failure{"zlib: out of memory"};
    z.next_in = packed_.data() + kZlibHeader;
    z.avail_in = static_cast<uInt>(packed_.size() - kZlibHeader);
    z.next_out = reinterpret_cast<Bytef*>(cells_.data());
    z.avail_out = unpacked;
    const int status = ::inflate(&z, Z_FINISH);
    const uLong given = z.total_out;
    ::inflateEnd(&z);
    if (status == Z_STREAM_END && given == unpacked) return {};
    if (status == Z_STREAM_END) return Failure{"they end after " + std::to_string(given)};
    if (status == Z_BUF_ERROR && given == unpacked) return Failure{"they hold more"};
    if (status == Z_BUF_ERROR) return Failure{"they end early"};
    return Failure{std::string("zlib: ") + ::zError(status)};
  }

  // A flux change at `at` in the first turn; changes at one position are one.
  void Change(uint32_t at) {
    if (!changed_) first_ = at;
    changed_ = true;
    if (at <= last_) return;
    stream_.intervals[count_++] = at - last_;
    last_ = at;
  }

  // Where version 2's flux changes lie: each word moves on from the last;
  // a zone has none.
  Result<> Changes() {
    std::vector<uint32_t>& intervals = stream_.intervals;
    uint64_t at = 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
      at += cells_[i] & kPositionMask;
      const uint32_t kind = KindOf(cells_[i]);
      if (kind > kZoneEnd) return OfNoKind(i, kind);
      if (at > kUnitsPerTurn) return PastTheTurn(i);
      // Change(), written out: this loop runs for every flux change.
      if (kind != kFluxChange) continue;
      if (!changed_) first_ = static_cast<uint32_t>(at);
      changed_ = true;
      if (at <= last_) continue;
      intervals[count_++] = static_cast<uint32_t>(at - last_);
      last_ = static_cast<uint32_t>(at);
    }
    return {};
  }

  // Where version 1's magnetisation turns: between a run of one kind and
  // one of the other, and at the index where the last run and the first
  // differ; a neutral or damaged run turns nothing either side.
  Result<> FirstChanges() {
    if (cells_.empty()) return {};
    auto magnetised = [](uint32_t kind) { return kind == kMagnetisedA || kind == kMagnetisedB; };
    const uint32_t first = KindOf(cells_.front()), last = KindOf(cells_.back());
    if (magnetised(first) && magnetised(last) && first != last) Change(0);
    // The kind of the run before, or none after a run without flux.
    constexpr uint32_t kNoRun = UINT32_MAX;
    uint32_t before = first;
    uint64_t at = 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
      const uint32_t kind = KindOf(cells_[i]);
      if (kind > kDamagedRun) return OfNoKind(i, kind);
      if (!magnetised(kind)) {
        before = kNoRun;
      } else {
        if (before != kNoRun && before != kind) Change(static_cast<uint32_t>(at));
        before = kind;
      }
      at += cells_[i] & kPositionMask;
      if (at > kUnitsPerTurn) return PastTheTurn(i);
    }
    return {};
  }

  // The second turn: the first's changes again, the first of them timed
  // from the first turn's last.
  void TurnAgain() {
    std::vector<uint32_t>& intervals = stream_.intervals;
    if (!changed_) {
      intervals.clear();
      return;
    }
    // A change at the index has no interval of its own in the first turn.
    const size_t again = first_ == 0 ? 0 : 1;
    intervals[count_] = static_cast<uint32_t>(kUnitsPerTurn + first_ - last_);
    std::copy_n(intervals.begin() + static_cast<std::ptrdiff_t>(again), count_ - again,
                intervals.begin() + static_cast<std::ptrdiff_t>(count_ + 1));
    intervals.resize(2 * count_ + 1 - again);
  }

  const ByteSource& file_;
  const Header& header_;
  std::vector<uint8_t> packed_;
  std::vector<uint32_t> cells_;
  disk::FluxStream stream_;
  size_t count_ = 0;      // the first turn's intervals
  bool changed_ = false;  // whether it has a change at all
  uint32_t first_ = 0;    // where its first change lies
  uint32_t last_ = 0;     // and its last
};

// ---- Writing

// The side's one revolution as version 2's words, packed.
Result<std::vector<uint8_t>> PackedSide(const disk::Track& track,
                                        const archives::TrackTiming& timing, uint32_t& unpacked) {
  const uint32_t sample_hz = static_cast<uint32_t>(kUnitsPerTurn * timing.rpm / kSecondsPerMinute);
  const Result<disk::FluxStream> revolution = flux_image::RevolutionOf(track, timing, sample_hz);
  if (!revolution) return revolution.Failed();
  std::vector<uint8_t> cells;
  cells.reserve(revolution->intervals.size() * kCellBytes);
  for (const uint32_t interval : revolution->intervals) {
    PutLong(cells, kFluxChange << kKindShift | interval);
  }
  unpacked = static_cast<uint32_t>(cells.size());
  uLongf size = ::compressBound(static_cast<uLong>(cells.size()));
  std::vector<uint8_t> packed(size);
  const int status = ::compress2(packed.data(), &size, cells.data(),
                                 static_cast<uLong>(cells.size()), kCompression);
  if (status != Z_OK) {
    return Failure{SideName(track.cylinder, track.head) + ": zlib: " + ::zError(status)};
  }
  packed.resize(size);
  return packed;
}

std::string_view VariantOf(const platform::DisketteFormat& format, uint8_t heads) {
  if (heads == 1) return kOneSide;
  for (const auto& [kbps, variant] : kVariants) {
    if (kbps == format.dataRateKbps) return variant;
  }
  return kVariants.back().second;
}

}  // namespace

Result<disk::Image> Read(const ByteSource& file, const flux_image::FluxReading& how) {
  const Result<Header> header = ReadHeader(file);
  if (!header) return header.Failed();
  const Result<std::vector<Entry>> entries = ReadEntries(file, *header);
  if (!entries) return entries.Failed();
  disk::Image image;
  flux_image::SideDecoder decoder(header->Rpm(), how.rescue || how.check);
  SideReader reader(file, *header);
  for (const Entry& entry : *entries) {
    if (how.check && entry.cylinder != 0) continue;
    if (const Result<> read = reader.Read(entry); !read) {
      if (how.check) return Failure{entry.Name() + ": " + read.Reason()};
      image.warnings.push_back(entry.Name() + ": " + read.Reason() + "; read as never formatted");
      continue;
    }
    disk::Track track = decoder.Decode(reader.Stream(), entry.cylinder, entry.head);
    if (!track.sectors.empty()) image.tracks.push_back(std::move(track));
  }
  if (Result<> pc = flux_image::IbmCylinderZero(image); !pc) return pc.Failed();
  return image;
}

Result<> Write(const disk::Image& image, uint8_t drive_type, const ByteSink& out) {
  const archives::TrackTiming timing = archives::TimingIn(image, drive_type);
  const uint8_t cylinders = disk::CylindersOf(image);
  const uint8_t heads = std::max(disk::HeadsOf(image), uint8_t{1});
  if (cylinders > kMostCylinders) {
    return Failure{std::to_string(cylinders) + " cylinders do not fit an MFI file's " +
                   std::to_string(kMostCylinders)};
  }
  // First every side packed for its size, then the file front to back.
  std::vector<uint8_t> table;
  uint32_t at = static_cast<uint32_t>(kHeaderBytes + size_t{cylinders} * heads * kEntryBytes);
  for (uint8_t cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (uint8_t head = 0; head < heads; ++head) {
      const disk::Track* track = disk::FindTrack(image, cylinder, head);
      uint32_t unpacked = 0;
      uint32_t packed_bytes = 0;
      if (track && !track->sectors.empty()) {
        const Result<std::vector<uint8_t>> packed = PackedSide(*track, timing, unpacked);
        if (!packed) return packed.Failed();
        packed_bytes = static_cast<uint32_t>(packed->size());
      }
      PutLong(table, packed_bytes != 0 ? at : 0);
      PutLong(table, packed_bytes);
      PutLong(table, unpacked);
      PutLong(table, 0);  // no write splice
      at += packed_bytes;
    }
  }
  std::vector<uint8_t> header(kSignature.begin(), kSignature.end());
  header.push_back(0);
  PutLong(header, cylinders);
  PutLong(header, heads);
  const bool five_inch = platform::FiveAndAQuarterInch(platform::OwnDriveOf(*timing.format).type);
  const std::string_view form = five_inch ? kFiveAndAQuarterInch : kThreeAndAHalfInch;
  header.insert(header.end(), form.begin(), form.end());
  const std::string_view variant = VariantOf(*timing.format, heads);
  header.insert(header.end(), variant.begin(), variant.end());
  out(header);
  out(table);
  for (uint8_t cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (uint8_t head = 0; head < heads; ++head) {
      const disk::Track* track = disk::FindTrack(image, cylinder, head);
      if (!track || track->sectors.empty()) continue;
      uint32_t unpacked = 0;
      const Result<std::vector<uint8_t>> packed = PackedSide(*track, timing, unpacked);
      if (!packed) return packed.Failed();
      out(*packed);
    }
  }
  return {};
}

Result<> CanHold(const disk::Track& track) {
  return flux_image::CanHold(track, "an MFI flux image");
}

}  // namespace mirrox::host::mfi
