#include "host/codec/ibm_decoder.h"

#include <optional>

#include "host/codec/ibm_layout.h"

namespace mirrox::host::codec {

namespace {

using ibm::kCellsPerByte;

constexpr uint16_t kFmIdMarkCells = ibm::FmCells(ibm::kIdMark, ibm::kFmMarkClock);
constexpr uint16_t kFmDataMarkCells = ibm::FmCells(ibm::kDataMark, ibm::kFmMarkClock);
constexpr uint16_t kFmDeletedMarkCells = ibm::FmCells(ibm::kDeletedDataMark, ibm::kFmMarkClock);

// How far past its ID field a data field's mark may begin: twice what gap 2
// and the sync bytes take.
constexpr size_t DataWindowCells(bool mfm) {
  const ibm::Gaps& gaps = ibm::GapsOf(mfm);
  return 2 * (gaps.gap2 + gaps.syncZeros) * kCellsPerByte;
}

// 16 cells from `cell` on, first highest; cells past the stored ones read 0.
uint16_t WordAt(const Cells& cells, size_t cell) {
  const std::vector<uint8_t>& bits = cells.bits;
  const size_t at = cell / 8;
  uint32_t three = 0;
  if (at + 3 <= bits.size()) [[likely]] {
    three = uint32_t{bits[at]} << 16 | uint32_t{bits[at + 1]} << 8 | bits[at + 2];
  } else {
    for (size_t i = at; i < at + 3; ++i) three = three << 8 | (i < bits.size() ? bits[i] : 0u);
  }
  return static_cast<uint16_t>(three >> (8 - cell % 8));
}

// The cells where a word of 16 cells that `matches` begins.
template <class Matches>
std::vector<uint32_t> Search(const Cells& cells, Matches matches) {
  std::vector<uint32_t> found;
  uint32_t window = 0;
  for (size_t cell = 0; cell < cells.count; ++cell) {
    window = window << 1 | uint32_t{cells.At(cell)};
    if (cell + 1 >= kCellsPerByte && matches(static_cast<uint16_t>(window))) {
      found.push_back(static_cast<uint32_t>(cell + 1 - kCellsPerByte));
    }
  }
  return found;
}

std::vector<uint32_t> MarksOf(const Cells& cells, bool mfm) {
  if (mfm) return Search(cells, [](uint16_t word) { return word == ibm::kMfmSyncCells; });
  return Search(cells, [](uint16_t word) {
    return word == kFmIdMarkCells || word == kFmDataMarkCells || word == kFmDeletedMarkCells;
  });
}

// Reads `count` bytes of a field from cell `at` into `out` (where given),
// running the CRC over them; false where the cells end first.
bool ReadBytes(const Cells& cells, size_t at, size_t count, uint16_t& crc,
               std::vector<uint8_t>* out) {
  if (at + count * kCellsPerByte > cells.count) return false;
  // Every byte of a field lies at the same cell of a stored byte.
  const size_t first = at / 8;
  if (first + 2 * count + 1 <= cells.bits.size()) {
    const uint8_t* bits = cells.bits.data() + first;
    const unsigned shift = 8 - at % 8;
    for (size_t i = 0; i < count; ++i, bits += 2) {
      const uint32_t three = uint32_t{bits[0]} << 16 | uint32_t{bits[1]} << 8 | bits[2];
      const uint8_t byte = ibm::DataOf(static_cast<uint16_t>(three >> shift));
      crc = ibm::CrcStep(crc, byte);
      if (out) out->push_back(byte);
    }
    return true;
  }
  for (size_t i = 0; i < count; ++i, at += kCellsPerByte) {
    const uint8_t byte = ibm::DataOf(WordAt(cells, at));
    crc = ibm::CrcStep(crc, byte);
    if (out) out->push_back(byte);
  }
  return true;
}

class Finder {
 public:
  Finder(const Cells& cells, bool mfm) : cells_(cells), mfm_(mfm) {}

  // The field whose mark (or MFM's first sync byte) lies at `at`.
  void FieldAt(uint32_t at) {
    if (at < nextFree_) return;
    size_t mark_cell = at;
    if (mfm_) {
      while (mark_cell + kCellsPerByte <= cells_.count &&
             WordAt(cells_, mark_cell) == ibm::kMfmSyncCells) {
        mark_cell += kCellsPerByte;
      }
    }
    if (mark_cell + kCellsPerByte > cells_.count) return;
    const uint8_t mark = ibm::DataOf(WordAt(cells_, mark_cell));
    const size_t body = mark_cell + kCellsPerByte;
    nextFree_ = body;
    if (mark == ibm::kIdMark) {
      IdAt(at, body);
    } else if ((mark == ibm::kDataMark || mark == ibm::kDeletedDataMark) && pending_ &&
               at <= waiting_.endCell + DataWindowCells(mfm_) &&
               waiting_.sector.id.sizeCode <= ibm::kLargestSizeCode) {
      DataAt(mark, body);
    }
  }

  // Where the first ID field read begins, once one has.
  std::optional<uint32_t> FirstIdCell() const {
    if (!found_.empty()) return found_.front().idCell;
    if (pending_) return waiting_.idCell;
    return std::nullopt;
  }

  std::vector<FoundSector> Finish() {
    ClosePending();
    return std::move(found_);
  }

 private:
  void IdAt(uint32_t at, size_t body) {
    std::vector<uint8_t> id;
    uint16_t crc = ibm::CrcAfterMark(ibm::kIdMark, mfm_);
    if (!ReadBytes(cells_, body, ibm::kIdBytes + ibm::kCrcBytes, crc, &id) || crc != 0) return;
    ClosePending();
    const auto end = static_cast<uint32_t>(body + id.size() * kCellsPerByte);
    waiting_ =
        FoundSector{{{id[0], id[1], id[2], id[3]}, disk::SectorState::kNotFound, {}, 0}, at, end};
    pending_ = true;
    nextFree_ = end;
  }

  void DataAt(uint8_t mark, size_t body) {
    const bool deleted = mark == ibm::kDeletedDataMark;
    const size_t bytes = disk::BytesOfSizeCode(waiting_.sector.id.sizeCode);
    disk::Sector& sector = waiting_.sector;
    sector.data.reserve(bytes + ibm::kCrcBytes);
    uint16_t crc = ibm::CrcAfterMark(mark, mfm_);
    if (ReadBytes(cells_, body, bytes + ibm::kCrcBytes, crc, &sector.data)) {
      sector.data.resize(bytes);
      using State = disk::SectorState;
      if (crc == 0) {
        sector.state = deleted ? State::kDeleted : State::kGood;
      } else {
        sector.state = deleted ? State::kDeletedBadData : State::kBadData;
      }
      waiting_.endCell = static_cast<uint32_t>(body + (bytes + ibm::kCrcBytes) * kCellsPerByte);
    } else {
      sector.state = disk::SectorState::kNotRead;
      sector.data.clear();
      waiting_.endCell = static_cast<uint32_t>(cells_.count);
    }
    nextFree_ = waiting_.endCell;
    ClosePending();
  }

  void ClosePending() {
    if (pending_) found_.push_back(std::move(waiting_));
    pending_ = false;
  }

  const Cells& cells_;
  bool mfm_;
  size_t nextFree_ = 0;   // cells before it belong to a field already read
  bool pending_ = false;  // whether an ID field is waiting for its data
  FoundSector waiting_;
  std::vector<FoundSector> found_;
};

std::vector<FoundSector> Decode(const Cells& cells, bool mfm, std::span<const uint32_t> marks) {
  Finder finder(cells, mfm);
  for (const uint32_t at : marks) finder.FieldAt(at);
  return finder.Finish();
}

}  // namespace

std::vector<FoundSector> FindSectors(const Cells& cells, bool mfm) {
  return Decode(cells, mfm, MarksOf(cells, mfm));
}

std::vector<FoundSector> FindSectors(const Cells& cells, bool mfm,
                                     std::span<const uint32_t> mfm_syncs) {
  return mfm ? Decode(cells, true, mfm_syncs) : FindSectors(cells, false);
}

std::optional<uint32_t> FirstIdCell(const Cells& cells, bool mfm,
                                    std::span<const uint32_t> mfm_syncs) {
  std::vector<uint32_t> searched;
  if (!mfm) searched = MarksOf(cells, false);
  Finder finder(cells, mfm);
  for (const uint32_t at : mfm ? mfm_syncs : std::span<const uint32_t>(searched)) {
    finder.FieldAt(at);
    if (finder.FirstIdCell()) break;
  }
  return finder.FirstIdCell();
}

}  // namespace mirrox::host::codec
