#include "host/codec/ibm_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <span>
#include <string>

#include "host/codec/ibm_layout.h"

namespace mirrox::host::codec {

namespace {

using ibm::kCellsPerByte;
using State = disk::SectorState;

constexpr size_t kShortestGap3 = 1;
// The cells either side of a change that precompensation looks at.
constexpr size_t kPrecompReach = 2;

std::string SideName(const disk::Track& track) {
  return "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head);
}

// Bytes of a track side beside its sectors' data and gap 3.
size_t PreludeBytes(bool mfm) {
  const ibm::Gaps& gaps = ibm::GapsOf(mfm);
  return gaps.gap4a + gaps.syncZeros + ibm::MarkBytes(mfm) + gaps.gap1;
}
size_t SectorOverheadBytes(bool mfm) {
  const ibm::Gaps& gaps = ibm::GapsOf(mfm);
  return 2 * (gaps.syncZeros + ibm::MarkBytes(mfm) + ibm::kCrcBytes) + ibm::kIdBytes + gaps.gap2;
}

class CellWriter {
 public:
  CellWriter(size_t bytes, bool mfm) : cells_(BlankCells(bytes * kCellsPerByte)), mfm_(mfm) {}

  void Byte(uint8_t value) {
    Put(mfm_ ? ibm::MfmCells(value, previous_) : ibm::FmCells(value), value);
  }
  void Bytes(uint8_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) Byte(value);
  }
  // A mark behind its sync zeros: in MFM behind three sync bytes with their
  // missing clock, in FM with its own clock.
  void Mark(uint8_t mark, bool index) {
    Bytes(0x00, ibm::GapsOf(mfm_).syncZeros);
    if (mfm_) {
      const uint16_t sync = index ? ibm::kMfmIndexSyncCells : ibm::kMfmSyncCells;
      const uint8_t sync_byte = index ? ibm::kMfmIndexSync : ibm::kMfmSync;
      for (size_t i = 0; i < ibm::kMfmSyncs; ++i) Put(sync, sync_byte);
      Byte(mark);
    } else {
      Put(ibm::FmCells(mark, index ? ibm::kFmIndexClock : ibm::kFmMarkClock), mark);
    }
  }
  // A field behind its mark, closed by its CRC (spoilt when `bad_crc`).
  void Field(uint8_t mark, std::span<const uint8_t> body, bool bad_crc) {
    Mark(mark, false);
    uint16_t crc = ibm::CrcAfterMark(mark, mfm_);
    for (const uint8_t byte : body) {
      Byte(byte);
      crc = ibm::CrcStep(crc, byte);
    }
    if (bad_crc) crc = static_cast<uint16_t>(~crc);
    Byte(static_cast<uint8_t>(crc >> 8));
    Byte(static_cast<uint8_t>(crc & 0xFF));
  }
  // The rest of the revolution in gap bytes.
  Cells Finish() {
    while (at_ + kCellsPerByte <= cells_.count) Byte(ibm::GapsOf(mfm_).gapByte);
    return std::move(cells_);
  }

 private:
  // A byte's cells; its last data bit sets the next byte's first MFM clock.
  void Put(uint16_t word, uint8_t byte) {
    cells_.bits[at_ / 8] = static_cast<uint8_t>(word >> 8);
    cells_.bits[at_ / 8 + 1] = static_cast<uint8_t>(word & 0xFF);
    at_ += kCellsPerByte;
    previous_ = (byte & 1) != 0;
  }

  Cells cells_;
  bool mfm_;
  size_t at_ = 0;
  bool previous_ = false;
};

// The gap 3 the sectors fit with; 0 where they do not fit at all.
size_t FittingGap3(const disk::Track& track, const Layout& layout) {
  const bool mfm = track.recording.mfm;
  size_t used = PreludeBytes(mfm);
  size_t sectors = 0;
  for (const disk::Sector& sector : track.sectors) {
    if (!disk::HasData(sector.state)) continue;
    used += SectorOverheadBytes(mfm) + disk::BytesOfSizeCode(sector.id.sizeCode);
    ++sectors;
  }
  if (sectors == 0 || used + sectors * layout.gap3 <= layout.trackBytes) {
    return used <= layout.trackBytes ? std::max<size_t>(layout.gap3, kShortestGap3) : 0;
  }
  if (used + sectors * kShortestGap3 > layout.trackBytes) return 0;
  return (layout.trackBytes - used) / sectors;
}

}  // namespace

Result<Cells> EncodeCells(const disk::Track& track, const Layout& layout) {
  for (const disk::Sector& sector : track.sectors) {
    if (disk::HasData(sector.state) && sector.id.sizeCode > ibm::kLargestSizeCode) {
      return Failure{SideName(track) + " sector " + std::to_string(sector.id.record) +
                     ": size code " + std::to_string(sector.id.sizeCode) + " is beyond 8192 bytes"};
    }
  }
  const size_t gap3 = FittingGap3(track, layout);
  if (gap3 == 0) {
    return Failure{SideName(track) + ": " + std::to_string(track.sectors.size()) +
                   " sectors do not fit on a track of " + std::to_string(layout.trackBytes) +
                   " bytes"};
  }
  const bool mfm = track.recording.mfm;
  const ibm::Gaps& gaps = ibm::GapsOf(mfm);
  CellWriter out(layout.trackBytes, mfm);
  out.Bytes(gaps.gapByte, gaps.gap4a);
  out.Mark(ibm::kIndexMark, true);
  out.Bytes(gaps.gapByte, gaps.gap1);
  std::vector<uint8_t> data;
  for (const disk::Sector& sector : track.sectors) {
    if (!disk::HasData(sector.state)) continue;
    const disk::IdField& id = sector.id;
    const std::array<uint8_t, ibm::kIdBytes> fields = {id.cylinder, id.head, id.record,
                                                       id.sizeCode};
    out.Field(ibm::kIdMark, fields, false);
    out.Bytes(gaps.gapByte, gaps.gap2);
    data = sector.data;
    data.resize(disk::BytesOfSizeCode(id.sizeCode), 0);
    out.Field(disk::DeletedMark(sector.state) ? ibm::kDeletedDataMark : ibm::kDataMark, data,
              disk::BadCrc(sector.state));
    out.Bytes(gaps.gapByte, gap3);
  }
  return out.Finish();
}

disk::FluxStream FluxOfCells(const Cells& revolution, const FluxTiming& timing) {
  const double ticks_per_cell = TicksOf(timing.cellNs, timing.sampleHz);
  const double precomp_ticks = TicksOf(timing.precompNs, timing.sampleHz);
  const size_t count = revolution.count;
  const auto revolution_ticks =
      static_cast<uint64_t>(std::llround(static_cast<double>(count) * ticks_per_cell));
  disk::FluxStream stream{timing.sampleHz, {}, {0, revolution_ticks}};
  stream.intervals.reserve(count / 2);
  const bool precomp = precomp_ticks != 0 && count > 2 * kPrecompReach;
  const double centre_and_a_half = ticks_per_cell / 2 + 0.5;
  uint64_t last = 0;
  for (size_t byte = 0; byte < (count + 7) / 8; ++byte) {
    for (unsigned changes = revolution.bits[byte]; changes != 0;) {
      const auto bit = static_cast<unsigned>(std::countl_zero(static_cast<uint8_t>(changes)));
      changes &= ~(0x80u >> bit);
      const size_t cell = byte * 8 + bit;
      if (cell >= count) break;
      // The cell's centre, and half a tick more, so that the whole ticks
      // below it are the nearest tick.
      double at = static_cast<double>(cell) * ticks_per_cell + centre_and_a_half;
      if (precomp) {
        const bool before = revolution.At((cell + count - kPrecompReach) % count);
        const bool after = revolution.At((cell + kPrecompReach) % count);
        if (before && !after) at -= precomp_ticks;
        if (!before && after) at += precomp_ticks;
      }
      const uint64_t tick = std::max(static_cast<uint64_t>(std::max(at, 0.0)), last + 1);
      if (tick >= revolution_ticks) return stream;
      stream.intervals.push_back(static_cast<uint32_t>(tick - last));
      last = tick;
    }
  }
  return stream;
}

disk::FluxStream Revolutions(const disk::FluxStream& revolution, size_t count) {
  const uint64_t length = revolution.indexTicks.empty() ? 0 : revolution.indexTicks.back();
  const uint64_t changes =
      std::accumulate(revolution.intervals.begin(), revolution.intervals.end(), uint64_t{0});
  disk::FluxStream stream{revolution.sampleHz, {}, {0}};
  stream.intervals.reserve(revolution.intervals.size() * count);
  for (size_t turn = 0; turn < count; ++turn) {
    const size_t first = stream.intervals.size();
    stream.intervals.insert(stream.intervals.end(), revolution.intervals.begin(),
                            revolution.intervals.end());
    // The first change of a further turn lies as far past its index as in the first.
    if (turn > 0 && first < stream.intervals.size()) {
      stream.intervals[first] += static_cast<uint32_t>(length - changes);
    }
    stream.indexTicks.push_back((turn + 1) * length);
  }
  return stream;
}

}  // namespace mirrox::host::codec
