#include "host/codec/pll.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/codec/ibm_layout.h"

namespace mirrox::host::codec {

namespace {

constexpr int kScaleBits = 16;
constexpr double kScale = 1 << kScaleBits;
constexpr uint32_t kWordCells = 32;
constexpr uint32_t kWordBytes = kWordCells / 8;
// The longest interval the quick path takes, in cells; MFM's are 2 to 4,
// FM's 1 and 2.
constexpr uint32_t kQuickRuns = 4;
// A longer run of cells without a flux change than this is cut short:
// nothing in a zone without flux is data. It is longer than the largest data
// field, so that a field whose bytes run into such a zone ends inside it, as
// a controller's read of it would, and the fields after it are still found.
constexpr uint32_t kLongestRun = static_cast<uint32_t>(
    (disk::BytesOfSizeCode(ibm::kLargestSizeCode) + ibm::kCrcBytes + 1) * ibm::kCellsPerByte);
// The intervals in cells of an A1h sync's cells 0100010010001001: at least 2
// up to its first flux change, then 4, 3, 4, 3.
constexpr uint32_t kRunBits = 4;
constexpr uint32_t kRunMask = (1u << kRunBits) - 1;
constexpr uint32_t kSyncRuns = 0x4343;
constexpr uint32_t kSyncRunsMask = 0xFFFF;
constexpr uint32_t kShortestRunBeforeSync = 2;
constexpr uint32_t kSyncCellCount = 16;

int64_t Gain(uint8_t percent) {
  return static_cast<int64_t>(std::lround(percent * kScale / 100));
}

// The cells of a word, first highest, stored first byte first.
void StoreWord(uint8_t* bits, uint32_t word, uint64_t pending) {
  auto cells = static_cast<uint32_t>(pending >> 32);
  if constexpr (std::endian::native == std::endian::little) cells = __builtin_bswap32(cells);
  std::memcpy(bits + size_t{word} * kWordBytes, &cells, sizeof cells);
}

// The changes in cells [from, to).
size_t ChangesIn(const Cells& cells, size_t from, size_t to) {
  size_t changes = 0;
  for (; from < to && from % 8 != 0; ++from) changes += cells.At(from);
  for (; from + 64 <= to; from += 64) {
    uint64_t word = 0;
    std::memcpy(&word, cells.bits.data() + from / 8, sizeof word);
    changes += static_cast<size_t>(std::popcount(word));
  }
  for (; from < to; ++from) changes += cells.At(from);
  return changes;
}

// The intervals' ticks added to `tick`, four at a time.
uint64_t Sum(std::span<const uint32_t> intervals, uint64_t tick) {
  std::array<uint64_t, 4> lanes = {tick, 0, 0, 0};
  size_t i = 0;
  for (; i + lanes.size() <= intervals.size(); i += lanes.size()) {
    for (size_t lane = 0; lane < lanes.size(); ++lane) lanes[lane] += intervals[i + lane];
  }
  for (; i < intervals.size(); ++i) lanes[0] += intervals[i];
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

Pll::Pll(double cell_ticks, const PllSetting& setting, bool mfm)
    : periodGain_(Gain(setting.periodPercent)),
      phaseKept_(Gain(static_cast<uint8_t>(100 - setting.phasePercent))),
      mfm_(mfm) {
  const auto nominal = static_cast<int64_t>(std::llround(cell_ticks * kScale));
  shortest_ = nominal * (100 - setting.rangePercent) / 100;
  longest_ = nominal * (100 + setting.rangePercent) / 100;
  state_.clock = nominal;
}

void Pll::Reserve(size_t words) {
  const size_t held = out_.cells.bits.size() / kWordBytes;
  if (held < words) out_.cells.bits.resize(std::max(words, 2 * held) * kWordBytes);
}

void Pll::Feed(std::span<const uint32_t> intervals) {
  if (mfm_) {
    Run<true>(intervals);
  } else {
    Run<false>(intervals);
  }
  out_.cells.count = size_t{state_.word} * kWordCells + state_.filled;
  fed_ += intervals.size();
}

// One flux interval after another; the state in locals, so that it stays in
// registers. Quick intervals store their word whether it is full or not, and
// move on to the next word when it is, without a branch.
template <bool kMfm>
void Pll::Run(std::span<const uint32_t> intervals) {
  Reserve(state_.word + 2 + intervals.size() * kQuickRuns / kWordCells);
  uint8_t* bits = out_.cells.bits.data();
  // Members stay out of the loop: its byte stores could alias them.
  const int64_t period_gain = periodGain_, phase_kept = phaseKept_;
  const int64_t shortest = shortest_, longest = longest_;
  State s = state_;
  const uint32_t* const first = intervals.data();
  const uint32_t* const end = first + intervals.size();
  for (const uint32_t* next = first; next != end; ++next) {
    const int64_t t = s.phase + (int64_t{*next} << kScaleBits);
    const int64_t clock = s.clock;
    const int64_t half = clock >> 1;
    const int64_t two = clock + clock, three = two + clock, four = two + two;
    // From the start of the cell after the last change's cell.
    const int64_t since = t - half;
    uint32_t run = 0;
    if (static_cast<uint64_t>(since) < static_cast<uint64_t>(four)) [[likely]] {
      // The distance from the centre of the cell the change falls in, chosen
      // among all four without a multiplication or a branch: the next
      // interval waits for it.
      const bool second = since >= clock, third = since >= two, fourth = since >= three;
      const int64_t early = second ? t - two : t - clock;
      const int64_t late = fourth ? t - four : t - three;
      const int64_t error = third ? late : early;
      run = 1u + uint32_t{second} + uint32_t{third} + uint32_t{fourth};
      // The period follows the interval before's error, which is known by
      // now, so that no interval waits for the period of its own.
      s.clock = std::clamp(clock + s.lastPeriodStep, shortest, longest);
      s.lastPeriodStep = error * period_gain >> kScaleBits;
      s.phase = error * phase_kept >> kScaleBits;
      s.filled += run;
      s.pending |= uint64_t{1} << (64 - s.filled);
      StoreWord(bits, s.word, s.pending);
      if constexpr (kMfm) {
        s.runs = s.runs << kRunBits | run;
        const bool sync = ((s.runs & kSyncRunsMask) == kSyncRuns) &
                          ((s.runs >> 4 * kRunBits & kRunMask) >= kShortestRunBeforeSync);
        if (sync) [[unlikely]] {
          out_.syncs.push_back(s.word * kWordCells + s.filled - kSyncCellCount);
        }
      }
      const uint32_t whole = s.filled / kWordCells;
      s.word += whole;
      s.pending <<= whole * kWordCells;
      s.filled -= whole * kWordCells;
      continue;
    }
    if (since < 0) {
      // A second change within one cell counts as the first.
      s.phase = t;
      out_.merged.push_back(fed_ + static_cast<size_t>(next - first));
      continue;
    }
    // A long interval: the clock keeps its period through it.
    const int64_t cells = (t + half) / clock;
    const int64_t error = t - cells * clock;
    s.phase = error * phase_kept >> kScaleBits;
    s.lastPeriodStep = 0;
    run = static_cast<uint32_t>(std::min<int64_t>(cells, kLongestRun));
    Reserve(s.word + 2 + (run + static_cast<size_t>(end - next) * kQuickRuns) / kWordCells);
    bits = out_.cells.bits.data();
    for (uint32_t left = run; left > 0;) {
      const uint32_t take = std::min(left, kWordCells - s.filled);
      s.filled += take;
      left -= take;
      if (left == 0) s.pending |= uint64_t{1} << (64 - s.filled);
      StoreWord(bits, s.word, s.pending);
      if (s.filled == kWordCells) {
        ++s.word;
        s.pending <<= kWordCells;
        s.filled = 0;
      }
    }
    if constexpr (kMfm) s.runs = s.runs << kRunBits | std::min(run, kRunMask);
  }
  state_ = s;
}

std::vector<uint64_t> TicksOfCells(const PllCells& out, std::span<const uint32_t> intervals,
                                   std::span<const uint32_t> cells) {
  std::vector<uint64_t> ticks;
  ticks.reserve(cells.size());
  size_t counted = 0;  // cells whose changes are counted
  size_t changes = 0;  // the changes in them
  size_t summed = 0;   // intervals in `tick`
  size_t merged = 0;   // merged intervals among them
  uint64_t tick = 0;
  for (const uint32_t cell : cells) {
    const size_t through = std::min<size_t>(cell + size_t{1}, out.cells.count);
    changes += ChangesIn(out.cells, counted, through);
    counted = std::max(counted, through);
    // The interval of the last change: one for each change, and the merged
    // ones among them.
    size_t last = changes;
    while (merged < out.merged.size() && out.merged[merged] < last) {
      ++merged;
      ++last;
    }
    last = std::min(last, intervals.size());
    if (last > summed) {
      tick = Sum(intervals.subspan(summed, last - summed), tick);
      summed = last;
    }
    ticks.push_back(tick);
  }
  return ticks;
}

}  // namespace mirrox::host::codec
