#pragma once
// The data separator: flux intervals in, bit cells out. A clock of the
// recording's nominal cell period puts each flux change in the cell nearest
// it; the distance from that cell's centre (the phase error) then moves the
// clock's period a little and its window a lot, so that the clock follows a
// drive's speed and a recording's drift without chasing every jittered flux
// change. The period never strays further than its range from nominal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/codec/cells.h"

namespace mirrox::host::codec {

struct PllSetting {
  uint8_t periodPercent;  // of the phase error, moving the clock's period
  uint8_t phasePercent;   // of the phase error, moving the cells' window
  uint8_t rangePercent;   // the furthest the period goes from nominal
};
// The first reading: quick to lock and to follow a drive's speed.
inline constexpr PllSetting kQuickPll{5, 60, 10};
// Re-reads: slower, so that heavily jittered flux moves it less.
inline constexpr PllSetting kSteadyPll{1, 15, 10};

// What the separator made of a stream: the cells; the intervals (counted
// from the stream's start) that gave none, a second change within one cell;
// in MFM the cells where the sync bytes' cells (A1h with its missing clock)
// begin, found on the way. Every other interval ends in a cell with a change.
struct PllCells {
  Cells cells;
  std::vector<size_t> merged;
  std::vector<uint32_t> syncs;
};

class Pll {
 public:
  // `cell_ticks`: the nominal cell in ticks of the stream's sample clock,
  // more than one.
  Pll(double cell_ticks, const PllSetting& setting, bool mfm);
  // The cells of the stream's next intervals, after those fed before.
  void Feed(std::span<const uint32_t> intervals);
  const PllCells& Output() const { return out_; }

 private:
  // What is carried from one interval to the next, in ticks scaled by 2^16.
  struct State {
    int64_t clock = 0;           // the cell period
    int64_t phase = 0;           // how far the stream has run past the last cell's centre
    int64_t lastPeriodStep = 0;  // what the last interval moves the period by
    uint64_t pending = 0;        // cells not yet in a whole word, first highest
    uint32_t filled = 0;         // how many of them
    uint32_t word = 0;           // the word they go to
    uint32_t runs = 0;           // the last intervals in cells, four bits each, newest lowest
  };
  template <bool kMfm>
  void Run(std::span<const uint32_t> intervals);
  void Reserve(size_t words);

  int64_t periodGain_, phaseKept_, shortest_, longest_;
  bool mfm_;
  size_t fed_ = 0;
  State state_;
  PllCells out_;
};

// The stream tick by which each of `cells` (in ascending order) had passed:
// that of the flux change in it or in the last cell before it with one.
// `intervals` are those the cells were made of.
std::vector<uint64_t> TicksOfCells(const PllCells& out, std::span<const uint32_t> intervals,
                                   std::span<const uint32_t> cells);

}  // namespace mirrox::host::codec
