#include "host/codec/track_reader.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "host/codec/ibm_decoder.h"
#include "host/codec/pll.h"

namespace mirrox::host::codec {

namespace {

using State = disk::SectorState;

constexpr uint32_t kSecondsPerMinute = 60;
// Below this many ticks a cell the sample clock cannot tell cells apart.
constexpr double kFewestTicksPerCell = 1.5;
// Intervals fed to the PLL at a time between looks at how far it has come.
constexpr size_t kFeedChunk = 4096;
// The part of a revolution a drive's speed (within the PLL's range) and a fed
// chunk may stray by.
constexpr uint64_t kSlackDivisor = 8;
// Index times of a stream that holds two revolutions.
constexpr size_t kIndexesOfTwoRevolutions = 3;
constexpr uint64_t kEverything = std::numeric_limits<uint64_t>::max();

bool ReadWhole(State state) {
  return state == State::kGood || state == State::kDeleted;
}

// Where in the stream's turning a tick lies.
class Timeline {
 public:
  Timeline() = default;
  explicit Timeline(const disk::FluxStream& stream) : indexes_(stream.indexTicks) {
    if (indexes_.size() >= 2) {
      revolution_ = (indexes_.back() - indexes_.front()) / (indexes_.size() - 1);
    }
  }
  // One revolution in ticks, as the index times tell it; else `nominal`.
  uint64_t Revolution(uint64_t nominal) const { return revolution_ != 0 ? revolution_ : nominal; }
  // A key that orders ticks by their angle from the index. With one index
  // only, the speed is not known: what passed after it comes first, in its
  // order, then what passed before it.
  uint64_t AngleOf(uint64_t tick) const {
    if (indexes_.empty()) return tick;
    const uint64_t index = indexes_.front();
    if (revolution_ == 0) return tick >= index ? tick - index : kBeforeTheIndex + tick;
    return (tick % revolution_ + revolution_ - index % revolution_) % revolution_;
  }
  // The revolution from 1, each index beginning one; 0 in a stream of less than two.
  uint16_t RevolutionOf(uint64_t tick) const {
    if (indexes_.size() < kIndexesOfTwoRevolutions) return 0;
    const auto passed = std::upper_bound(indexes_.begin(), indexes_.end(), tick) -
                        std::upper_bound(indexes_.begin(), indexes_.end(), uint64_t{0});
    return static_cast<uint16_t>(
        std::min<int64_t>(1 + passed, std::numeric_limits<uint16_t>::max()));
  }

 private:
  static constexpr uint64_t kBeforeTheIndex = uint64_t{1} << 62;
  std::span<const uint64_t> indexes_;
  uint64_t revolution_ = 0;
};

// One sector met once, on one pass.
struct Sighting {
  const FoundSector* found;
  uint64_t tick;  // where its ID passed the head
  uint16_t revolution;
  uint8_t pass;
};

std::vector<std::vector<const Sighting*>> GroupsById(const std::vector<Sighting>& sightings) {
  std::vector<std::vector<const Sighting*>> groups;
  for (const Sighting& sighting : sightings) {
    auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
      return group.front()->found->sector.id == sighting.found->sector.id;
    });
    if (same == groups.end()) {
      groups.push_back({&sighting});
    } else {
      same->push_back(&sighting);
    }
  }
  return groups;
}

bool AllReadWhole(const std::vector<FoundSector>& found) {
  for (const FoundSector& sector : found) {
    if (ReadWhole(sector.sector.state)) continue;
    const bool elsewhere = std::any_of(found.begin(), found.end(), [&](const FoundSector& other) {
      return other.sector.id == sector.sector.id && ReadWhole(other.sector.state);
    });
    if (!elsewhere) return false;
  }
  return true;
}

// The bytes most readings agree on, byte by byte; of equals the earliest's.
std::vector<uint8_t> Agreed(const std::vector<const Sighting*>& votes) {
  std::vector<uint8_t> data = votes.front()->found->sector.data;
  for (size_t at = 0; at < data.size(); ++at) {
    size_t best = 0;
    for (const Sighting* vote : votes) {
      const uint8_t value = vote->found->sector.data[at];
      const auto agreeing =
          static_cast<size_t>(std::count_if(votes.begin(), votes.end(), [&](const Sighting* other) {
            return other->found->sector.data[at] == value;
          }));
      if (agreeing > best) {
        best = agreeing;
        data[at] = value;
      }
    }
  }
  return data;
}

// What the sightings of one ID say of it: the first whole reading; else the
// bytes most bad readings of the first pass that has some agree on; else
// not found.
disk::Sector SectorOf(const std::vector<const Sighting*>& seen) {
  const Sighting* whole = nullptr;
  for (const Sighting* sighting : seen) {
    if (ReadWhole(sighting->found->sector.state) && (!whole || sighting->tick < whole->tick)) {
      whole = sighting;
    }
  }
  if (whole) {
    disk::Sector sector = whole->found->sector;
    sector.reading = whole->revolution;
    return sector;
  }
  std::vector<const Sighting*> votes;
  for (const Sighting* sighting : seen) {
    if (!disk::BadCrc(sighting->found->sector.state)) continue;
    if (!votes.empty() && sighting->pass > votes.front()->pass) continue;
    if (!votes.empty() && sighting->pass < votes.front()->pass) votes.clear();
    votes.push_back(sighting);
  }
  disk::Sector sector{seen.front()->found->sector.id, State::kNotFound, {}, 0};
  if (votes.empty()) return sector;
  const auto deleted = std::count_if(votes.begin(), votes.end(), [](const Sighting* vote) {
    return disk::DeletedMark(vote->found->sector.state);
  });
  const bool first_deleted = disk::DeletedMark(votes.front()->found->sector.state);
  const bool majority_deleted = 2 * static_cast<size_t>(deleted) > votes.size() ||
                                (2 * static_cast<size_t>(deleted) == votes.size() && first_deleted);
  sector.state = majority_deleted ? State::kDeletedBadData : State::kBadData;
  sector.data = Agreed(votes);
  sector.reading = votes.front()->revolution;
  return sector;
}

// The sectors of every ID seen, in the order they pass the head.
std::vector<disk::Sector> Merged(const std::vector<Sighting>& sightings, const Timeline& timeline) {
  std::vector<std::vector<const Sighting*>> groups = GroupsById(sightings);
  auto angle = [&](const std::vector<const Sighting*>& group) {
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (const Sighting* sighting : group)
      least = std::min(least, timeline.AngleOf(sighting->tick));
    return least;
  };
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const auto& a, const auto& b) { return angle(a) < angle(b); });
  std::vector<disk::Sector> sectors;
  sectors.reserve(groups.size());
  for (const auto& group : groups) sectors.push_back(SectorOf(group));
  return sectors;
}

// One pass of the PLL over the stream, fed as far as it is asked to go.
class Pass {
 public:
  Pass(const disk::FluxStream& stream, double cell_ticks, const PllSetting& setting, bool mfm)
      : stream_(stream), pll_(cell_ticks, setting, mfm), mfm_(mfm) {}

  // Feeds the stream up to `ticks`.
  void FeedUntil(uint64_t ticks) {
    const std::span<const uint32_t> intervals = stream_.intervals;
    while (fed_ < intervals.size() && fedTicks_ < ticks) {
      const std::span<const uint32_t> chunk =
          intervals.subspan(fed_, std::min(kFeedChunk, intervals.size() - fed_));
      pll_.Feed(chunk);
      fed_ += chunk.size();
      fedTicks_ = std::accumulate(chunk.begin(), chunk.end(), fedTicks_);
    }
  }
  bool Done() const { return fed_ == stream_.intervals.size(); }
  // Where the first ID field read so far passed the head.
  std::optional<uint64_t> FirstIdTick() const {
    const PllCells& out = pll_.Output();
    const std::optional<uint32_t> cell = FirstIdCell(out.cells, mfm_, out.syncs);
    if (!cell) return std::nullopt;
    return TicksOf({&*cell, 1}).front();
  }
  // The sectors in all it has.
  const std::vector<FoundSector>& Find() {
    found_ = FindSectors(pll_.Output().cells, mfm_, pll_.Output().syncs);
    return found_;
  }
  const std::vector<FoundSector>& Found() const { return found_; }

  void AddSightings(const Timeline& timeline, uint8_t pass, std::vector<Sighting>& out) const {
    std::vector<uint32_t> id_cells;
    id_cells.reserve(found_.size());
    for (const FoundSector& sector : found_) id_cells.push_back(sector.idCell);
    const std::vector<uint64_t> ticks = TicksOf(id_cells);
    for (size_t i = 0; i < found_.size(); ++i) {
      out.push_back({&found_[i], ticks[i], timeline.RevolutionOf(ticks[i]), pass});
    }
  }

 private:
  const disk::FluxStream& stream_;
  Pll pll_;
  bool mfm_;
  size_t fed_ = 0;
  uint64_t fedTicks_ = 0;
  std::vector<FoundSector> found_;

  std::vector<uint64_t> TicksOf(std::span<const uint32_t> cells) const {
    return TicksOfCells(pll_.Output(), std::span(stream_.intervals).first(fed_), cells);
  }
};

// The quick pass, fed no further than its sectors need: a revolution, then
// on to where the first ID seen comes round again (so that a sector across
// the stream's start is seen whole), then, where a sector is still not read
// whole, all of it.
void ReadQuickly(Pass& pass, uint64_t revolution) {
  if (revolution == 0) {
    pass.FeedUntil(kEverything);
    pass.Find();
    return;
  }
  pass.FeedUntil(revolution);
  const std::optional<uint64_t> first = pass.FirstIdTick();
  if (first) pass.FeedUntil(revolution + *first + revolution / kSlackDivisor);
  // A whole revolution without an ID: there is nothing to look for further on.
  if (!first || AllReadWhole(pass.Find()) || pass.Done()) return;
  pass.FeedUntil(kEverything);
  pass.Find();
}

Cells Twice(const Cells& cells) {
  Cells ring = BlankCells(2 * cells.count);
  if (cells.count % 8 == 0) {
    const auto bytes = static_cast<std::ptrdiff_t>(cells.count / 8);
    std::copy_n(cells.bits.begin(), bytes, ring.bits.begin());
    std::copy_n(cells.bits.begin(), bytes, ring.bits.begin() + bytes);
    return ring;
  }
  for (size_t cell = 0; cell < cells.count; ++cell) {
    if (!cells.At(cell)) continue;
    ring.Set(cell);
    ring.Set(cell + cells.count);
  }
  return ring;
}

}  // namespace

disk::Track ReadTrack(const disk::FluxStream& stream, uint8_t cylinder, uint8_t head,
                      const ReadOptions& options) {
  disk::Track track{cylinder, head, options.recording, {}};
  const uint16_t drive_rpm = options.driveRpm != 0 ? options.driveRpm : options.recording.rpm;
  const double cell_ticks = TicksOf(CellNs(options.recording, drive_rpm), stream.sampleHz);
  if (!(cell_ticks > kFewestTicksPerCell) || stream.intervals.empty()) return track;
  const bool mfm = options.recording.mfm;
  const Timeline timeline(stream);
  const uint64_t nominal =
      drive_rpm != 0 ? uint64_t{stream.sampleHz} * kSecondsPerMinute / drive_rpm : 0;
  Pass quick(stream, cell_ticks, kQuickPll, mfm);
  ReadQuickly(quick, timeline.Revolution(nominal));
  std::vector<Sighting> sightings;
  quick.AddSightings(timeline, 0, sightings);
  std::optional<Pass> steady;
  if (options.rescue && (quick.Found().empty() || !AllReadWhole(quick.Found()))) {
    steady.emplace(stream, cell_ticks, kSteadyPll, mfm);
    steady->FeedUntil(kEverything);
    steady->Find();
    steady->AddSightings(timeline, 1, sightings);
  }
  track.sectors = Merged(sightings, timeline);
  return track;
}

disk::Track DecodeCells(const Cells& revolution, uint8_t cylinder, uint8_t head,
                        disk::Recording recording) {
  const std::vector<FoundSector> found = FindSectors(Twice(revolution), recording.mfm);
  std::vector<Sighting> sightings;
  for (const FoundSector& sector : found) {
    if (sector.idCell < revolution.count) sightings.push_back({&sector, sector.idCell, 0, 0});
  }
  return {cylinder, head, recording, Merged(sightings, Timeline())};
}

}  // namespace mirrox::host::codec
