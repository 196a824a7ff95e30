#include "support/flux_tracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "host/codec/ibm_decoder.h"
#include "host/codec/ibm_layout.h"

namespace mirrox::testing::flux {

namespace {

namespace ibm = host::codec::ibm;
constexpr double kTwoPi = 2 * std::numbers::pi;

// The standard fixes mt19937's numbers; the doubles are made here, so that
// no library's distributions change a stream.
class Noise {
 public:
  explicit Noise(uint32_t seed) : random_(seed) {}
  double Unit() { return (static_cast<double>(random_()) + 0.5) / 4294967296.0; }
  double Normal() { return std::sqrt(-2 * std::log(Unit())) * std::cos(kTwoPi * Unit()); }
  double Jittered(Jitter jitter, double ns) {
    switch (jitter) {
      case Jitter::kNone:
        return 0;
      case Jitter::kNormal:
        return ns * Normal();
      case Jitter::kUniform:
        return ns * (2 * Unit() - 1);
    }
    return 0;
  }

 private:
  std::mt19937 random_;
};

bool Listed(const std::vector<uint8_t>& records, uint8_t record) {
  return std::find(records.begin(), records.end(), record) != records.end();
}

// The cell where a found sector's data bytes begin.
size_t DataCell(const codec::FoundSector& found) {
  const size_t bytes = disk::BytesOfSizeCode(found.sector.id.sizeCode) + ibm::kCrcBytes;
  return found.endCell - bytes * ibm::kCellsPerByte;
}

}  // namespace

disk::FluxStream FluxOfCells(const codec::Cells& revolution, double cell_ns, const Turning& turning,
                             const std::vector<WeakCells>& weak) {
  disk::FluxStream stream{turning.sampleHz, {}, {}};
  const auto cells = static_cast<double>(revolution.count);
  if (revolution.count == 0 || cell_ns <= 0) return stream;
  Noise noise(turning.seed);
  const double start = turning.fromIndex ? 0 : noise.Unit() * cells;
  const double end = start + turning.revolutions * cells;
  auto ns_at = [&](double cell) {
    const double wow = turning.wow * cells / kTwoPi * (std::cos(kTwoPi * cell / cells) - 1);
    return cell_ns / turning.speed * (cell + wow);
  };
  const double start_ns = ns_at(start);
  const double ticks_per_ns = codec::TicksOf(1, turning.sampleHz);
  auto ticks_of = [&](double ns) { return std::llround(std::max(ns, 0.0) * ticks_per_ns); };
  std::vector<size_t> changes;
  for (size_t cell = 0; cell < revolution.count; ++cell) {
    if (revolution.At(cell)) changes.push_back(cell);
  }
  std::vector<int64_t> ticks;
  for (size_t turn = 0; static_cast<double>(turn) * cells < end; ++turn) {
    const double index = static_cast<double>(turn) * cells;
    if (index >= start) {
      stream.indexTicks.push_back(static_cast<uint64_t>(ticks_of(ns_at(index) - start_ns)));
    }
    for (const size_t change : changes) {
      double at = index + static_cast<double>(change) + 0.5;
      for (const WeakCells& stretch : weak) {
        if (turn < 32 && (stretch.revolutions >> turn & 1) != 0 && change >= stretch.from &&
            change < stretch.to && noise.Unit() < stretch.odds) {
          at += noise.Unit() < 0.5 ? -1 : 1;
        }
      }
      if (at < start || at >= end) continue;
      ticks.push_back(
          ticks_of(ns_at(at) - start_ns + noise.Jittered(turning.jitter, turning.jitterNs)));
    }
  }
  std::sort(ticks.begin(), ticks.end());
  int64_t last = 0;
  for (const int64_t tick : ticks) {
    const int64_t at = std::max(tick, last + 1);
    stream.intervals.push_back(static_cast<uint32_t>(at - last));
    last = at;
  }
  return stream;
}

disk::FluxStream FluxOfTrack(const disk::Track& track, const codec::Layout& layout,
                             const Turning& turning, const Damage& damage) {
  disk::Track damaged = track;
  for (disk::Sector& sector : damaged.sectors) {
    if (Listed(damage.missing, sector.id.record)) sector.state = disk::SectorState::kNotFound;
    if (Listed(damage.badCrc, sector.id.record)) {
      sector.state = disk::DeletedMark(sector.state) ? disk::SectorState::kDeletedBadData
                                                     : disk::SectorState::kBadData;
    }
  }
  host::Result<codec::Cells> encoded = codec::EncodeCells(damaged, layout);
  if (!encoded) {
    ADD_FAILURE() << encoded.Reason();
    return {};
  }
  codec::Cells& cells = *encoded;
  const bool mfm = track.recording.mfm;
  std::vector<WeakCells> weak;
  for (const codec::FoundSector& found : codec::FindSectors(cells, mfm)) {
    const uint8_t record = found.sector.id.record;
    if (Listed(damage.noData, record)) {
      const size_t mark = DataCell(found) - ibm::MarkBytes(mfm) * ibm::kCellsPerByte;
      for (size_t cell = mark; cell < found.endCell; ++cell) {
        cells.bits[cell / 8] = static_cast<uint8_t>(cells.bits[cell / 8] & ~(0x80u >> cell % 8));
      }
    }
    for (const WeakBits& bits : damage.weak) {
      if (bits.record != record) continue;
      const size_t from = DataCell(found) + bits.from * ibm::kCellsPerByte;
      weak.push_back({from, from + bits.bytes * ibm::kCellsPerByte, bits.odds, bits.revolutions});
    }
  }
  const uint16_t rpm = turning.driveRpm != 0 ? turning.driveRpm : track.recording.rpm;
  return FluxOfCells(cells, codec::CellNs(track.recording, rpm), turning, weak);
}

double OneSectorMore(const disk::Track& track, const codec::Layout& layout) {
  const bool mfm = track.recording.mfm;
  const ibm::Gaps& gaps = ibm::GapsOf(mfm);
  size_t largest = 0;
  for (const disk::Sector& sector : track.sectors) {
    largest = std::max(largest, disk::BytesOfSizeCode(sector.id.sizeCode));
  }
  const size_t sector_bytes = 2 * (gaps.syncZeros + ibm::MarkBytes(mfm) + ibm::kCrcBytes) +
                              ibm::kIdBytes + gaps.gap2 + largest + layout.gap3;
  return 1 + static_cast<double>(sector_bytes) / layout.trackBytes;
}

disk::Track NoiseTrack(uint8_t cylinder, uint8_t head, uint8_t count, disk::Recording recording,
                       uint8_t size_code, uint32_t seed) {
  std::mt19937 random(seed);
  disk::Track track{cylinder, head, recording, {}};
  for (uint8_t record = 1; record <= count; ++record) {
    disk::Sector sector{{cylinder, head, record, size_code}, disk::SectorState::kGood, {}, 0};
    sector.data.resize(disk::BytesOfSizeCode(size_code));
    for (uint8_t& byte : sector.data) byte = static_cast<uint8_t>(random());
    track.sectors.push_back(std::move(sector));
  }
  return track;
}

std::string Differences(const std::vector<disk::Sector>& got,
                        const std::vector<disk::Sector>& want) {
  auto name = [](const disk::Sector& sector) {
    const disk::IdField& id = sector.id;
    return std::to_string(id.cylinder) + "/" + std::to_string(id.head) + "/" +
           std::to_string(id.record) + "/" + std::to_string(id.sizeCode);
  };
  std::string differences;
  if (got.size() != want.size()) {
    differences +=
        std::to_string(got.size()) + " sectors, not " + std::to_string(want.size()) + "\n";
  }
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string at = "sector " + std::to_string(i) + ": ";
    if (i >= got.size()) {
      differences += at + "missing " + name(want[i]) + "\n";
    } else if (i >= want.size()) {
      differences += at + "extra " + name(got[i]) + "\n";
    } else if (got[i].id != want[i].id) {
      differences += at + "ID " + name(got[i]) + ", not " + name(want[i]) + "\n";
    } else if (got[i].state != want[i].state) {
      differences += at + "state " + std::to_string(static_cast<int>(got[i].state)) + ", not " +
                     std::to_string(static_cast<int>(want[i].state)) + "\n";
    } else if (got[i].data != want[i].data) {
      differences += at + "other data\n";
    } else if (got[i].reading != want[i].reading) {
      differences += at + "reading " + std::to_string(got[i].reading) + ", not " +
                     std::to_string(want[i].reading) + "\n";
    }
  }
  return differences;
}

}  // namespace mirrox::testing::flux
