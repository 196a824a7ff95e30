#include "host/archives/mfm.h"

#include <array>
#include <optional>
#include <string>

#include "host/files/checksums.h"

namespace mirrox::host::mfm {

namespace {

using disk::Sector;
using disk::SectorState;

constexpr uint8_t kGapByte = 0x4E;
constexpr uint8_t kSyncByte = 0xA1;
constexpr uint8_t kIndexSyncByte = 0xC2;
constexpr uint8_t kIndexMark = 0xFC;
constexpr uint8_t kIdMark = 0xFE;
constexpr uint8_t kDataMark = 0xFB;
constexpr uint8_t kDeletedDataMark = 0xF8;
// The clock cell left out of A1h and C2h, in the 16 cells of the byte, first cell highest.
constexpr uint16_t kSyncMissingClock = 0x0020;
constexpr uint16_t kIndexSyncMissingClock = 0x0080;
// A1h in regular MFM is the cells 44A9h; without the clock at 0020h it is 4489h, which is what the
// reader searches for.
constexpr uint16_t kSyncCells = 0x4489;

constexpr size_t kGap4a = 80, kGap1 = 50, kGap2 = 22, kSyncZeros = 12, kMarks = 3;
// 80 + 12 + 3 + 1 + 50 = 146 data bytes, spent once per track before the first sector.
constexpr size_t kIndexBytes = kGap4a + kSyncZeros + kMarks + 1 + kGap1;
// Everything of a sector but its data and the gap after it.
constexpr size_t kSectorOverhead =
    kSyncZeros + kMarks + 1 + 4 + 2 + kGap2 + kSyncZeros + kMarks + 1 + 2;
constexpr size_t kShortestGap = 1;

// Writes data bytes as MFM cells.
class CellWriter {
 public:
  explicit CellWriter(size_t cell_bytes) : cells_(cell_bytes, 0) {}
  void Byte(uint8_t value, uint16_t missing_clock = 0) {
    uint16_t word = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const bool data = (value >> bit & 1) != 0;
      // A clock is set only between two zero bits. The last bit of the byte before counts too, so
      // the same value can give different cells: 4Eh starts with a clock after 00h but not after
      // A1h.
      const bool clock = !data && !previous_;
      word = static_cast<uint16_t>(unsigned{word} << 2 | unsigned{clock} << 1 | unsigned{data});
      previous_ = data;
    }
    // The clock is taken out after the word is complete, so previous_ still follows the data bits
    // and the next byte is encoded as usual.
    word = static_cast<uint16_t>(word & ~missing_clock);
    for (int cell = 15; cell >= 0; --cell) Cell((word >> cell & 1) != 0);
  }
  void Bytes(uint8_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) Byte(value);
  }
  // A field behind its sync bytes and mark, closed by its CRC (inverted when bad).
  void Field(uint8_t mark, std::span<const uint8_t> body, bool bad_crc = false) {
    Bytes(0x00, kSyncZeros);
    const std::array<uint8_t, 4> head = {kSyncByte, kSyncByte, kSyncByte, mark};
    for (size_t i = 0; i < kMarks; ++i) Byte(kSyncByte, kSyncMissingClock);
    Byte(mark);
    for (const uint8_t byte : body) Byte(byte);
    // The CRC of the sync bytes and mark is the starting value for the body's, as if all were one
    // run of bytes. It goes out high byte first, which DecodeTrack's check for zero relies on.
    uint16_t crc = CrcCcitt(body, CrcCcitt(head));
    if (bad_crc) crc = static_cast<uint16_t>(~crc);
    Byte(static_cast<uint8_t>(crc >> 8));
    Byte(static_cast<uint8_t>(crc & 0xFF));
  }
  // The rest of the track filled with gap bytes.
  std::vector<uint8_t> Finish() {
    while (at_ + 16 <= cells_.size() * 8) Byte(kGapByte);
    // The cells are moved out, so a writer is used up by this call.
    return std::move(cells_);
  }

 private:
  void Cell(bool on) {
    // The cells start as zeros and are only ever set. The end of cells_ is not checked here, so
    // the room for the sectors has to be settled before they are written.
    if (on) cells_[at_ / 8] = static_cast<uint8_t>(cells_[at_ / 8] | 1 << at_ % 8);
    ++at_;
  }
  std::vector<uint8_t> cells_;
  size_t at_ = 0;
  bool previous_ = false;
};

// Reads MFM cells from any cell on.
class CellReader {
 public:
  explicit CellReader(std::span<const uint8_t> cells) : cells_(cells) {}
  size_t Left() const { return cells_.size() * 8 - at_; }
  // Does not check for the end itself; callers look at Left() first.
  bool Cell() {
    const bool on = (cells_[at_ / 8] >> at_ % 8 & 1) != 0;
    ++at_;
    return on;
  }
  // Moves on to just after the next A1h sync; false at the end of the track.
  bool FindSync() {
    uint16_t window = 0;
    while (Left() > 0) {
      // The window slides by single cells, so a sync is found at any alignment, and the cell after
      // it becomes the start of the next word.
      window = static_cast<uint16_t>(unsigned{window} << 1 | unsigned{Cell()});
      if (window == kSyncCells) return true;
    }
    return false;
  }
  // The next 16 cells as one word, first cell highest.
  std::optional<uint16_t> Word() {
    if (Left() < 16) return std::nullopt;
    uint16_t word = 0;
    for (int i = 0; i < 16; ++i)
      word = static_cast<uint16_t>(unsigned{word} << 1 | unsigned{Cell()});
    return word;
  }
  // Keeps the data cells, at the even bit positions, and ignores the clocks, so 4489h gives A1h
  // even though a clock is missing.
  static uint8_t DataOf(uint16_t word) {
    uint8_t value = 0;
    for (int bit = 7; bit >= 0; --bit)
      value = static_cast<uint8_t>(value << 1 | (word >> (2 * bit) & 1));
    return value;
  }
  // On failure `out` keeps the bytes read before the end; DecodeTrack uses them for a data field
  // that is cut off.
  bool Bytes(size_t count, std::vector<uint8_t>& out) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
      const std::optional<uint16_t> word = Word();
      if (!word) return false;
      out.push_back(DataOf(*word));
    }
    return true;
  }

 private:
  std::span<const uint8_t> cells_;
  size_t at_ = 0;
};

}  // namespace

Result<std::vector<uint8_t>> EncodeTrack(const disk::Track* track, const Spacing& spacing) {
  CellWriter out(size_t{spacing.trackBytes} * 2);
  if (!track) return out.Finish();
  if (!track->recording.mfm) {
    return Failure{"cylinder " + std::to_string(track->cylinder) + " head " +
                   std::to_string(track->head) + " is recorded in FM"};
  }
  size_t used = kIndexBytes, sectors = 0;
  for (const Sector& sector : track->sectors) {
    if (!disk::HasData(sector.state)) continue;
    used += kSectorOverhead + sector.data.size();
    ++sectors;
  }
  // A crowded track takes shorter gaps, as a format with more sectors would.
  size_t gap = spacing.gapAfterData;
  if (sectors > 0 && used + sectors * gap > spacing.trackBytes) {
    gap = used + sectors * kShortestGap <= spacing.trackBytes
              ? (spacing.trackBytes - used) / sectors
              : 0;
    if (gap < kShortestGap) {
      return Failure{"cylinder " + std::to_string(track->cylinder) + " head " +
                     std::to_string(track->head) + ": " + std::to_string(sectors) +
                     " sectors do not fit on a track of " + std::to_string(spacing.trackBytes) +
                     " bytes"};
    }
  }
  out.Bytes(kGapByte, kGap4a);
  out.Bytes(0x00, kSyncZeros);
  for (size_t i = 0; i < kMarks; ++i) out.Byte(kIndexSyncByte, kIndexSyncMissingClock);
  out.Byte(kIndexMark);
  out.Bytes(kGapByte, kGap1);
  for (const Sector& sector : track->sectors) {
    if (!disk::HasData(sector.state)) continue;
    const std::array<uint8_t, 4> id = {sector.id.cylinder, sector.id.head, sector.id.record,
                                       sector.id.sizeCode};
    out.Field(kIdMark, id);
    out.Bytes(kGapByte, kGap2);
    out.Field(disk::DeletedMark(sector.state) ? kDeletedDataMark : kDataMark, sector.data,
              disk::BadCrc(sector.state));
    out.Bytes(kGapByte, gap);
  }
  return out.Finish();
}

disk::Track DecodeTrack(std::span<const uint8_t> cells, uint8_t cylinder, uint8_t head,
                        platform::Recording recording) {
  constexpr uint8_t kMaxSizeCode = 6;
  CellReader in(cells);
  disk::Track track{cylinder, head, recording, {}};
  std::vector<Sector>& found = track.sectors;
  std::optional<Sector> pending;  // an ID still waiting for its data
  auto close_pending = [&] {
    if (pending) found.push_back(std::move(*pending));
    pending.reset();
  };
  while (in.FindSync()) {
    // Further sync bytes, then the mark.
    std::optional<uint16_t> word;
    size_t syncs = 1;
    while ((word = in.Word()) && *word == kSyncCells) ++syncs;
    if (!word || syncs < kMarks) continue;
    const uint8_t mark = CellReader::DataOf(*word);
    const std::array<uint8_t, 4> head_bytes = {kSyncByte, kSyncByte, kSyncByte, mark};
    std::vector<uint8_t> body, crc;
    if (mark == kIdMark) {
      if (!in.Bytes(4, body) || !in.Bytes(2, crc)) break;
      if (CrcCcitt(crc, CrcCcitt(body, CrcCcitt(head_bytes))) != 0) continue;
      close_pending();
      Sector sector;
      sector.id = {body[0], body[1], body[2], body[3]};
      sector.state = SectorState::kNotFound;
      pending = std::move(sector);
    } else if ((mark == kDataMark || mark == kDeletedDataMark) && pending &&
               pending->id.sizeCode <= kMaxSizeCode) {
      const size_t bytes = disk::BytesOfSizeCode(pending->id.sizeCode);
      const bool whole = in.Bytes(bytes, body) && in.Bytes(2, crc);
      const bool good = whole && CrcCcitt(crc, CrcCcitt(body, CrcCcitt(head_bytes))) == 0;
      body.resize(bytes, 0);  // a field cut off by the end of the track
      const bool deleted = mark == kDeletedDataMark;
      pending->state = good ? (deleted ? SectorState::kDeleted : SectorState::kGood)
                            : (deleted ? SectorState::kDeletedBadData : SectorState::kBadData);
      pending->data = std::move(body);
      close_pending();
    }
  }
  close_pending();
  disk::KeepOneSize(track);
  return track;
}

}  // namespace mirrox::host::mfm
