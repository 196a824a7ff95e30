#include "host/codec/flux_rate.h"

#include <algorithm>
#include <cmath>

#include "host/codec/cells.h"

namespace mirrox::host::codec {

namespace {

// Intervals looked at: a few sectors' worth, enough for the short ones to show.
constexpr size_t kSampled = 8192;
// Fewer than this and the intervals are no track's.
constexpr size_t kFewestSampled = 64;
// The share of the intervals below the one taken as the short ones': low
// enough to lie among MFM's two-cell intervals, high enough to pass noise.
constexpr size_t kShortShareDivisor = 10;
// Two recordings whose cells differ by less than this part lie as near.
constexpr double kSameDistance = 1e-6;

// The interval, in ticks, that a tenth of the first intervals are shorter than.
double ShortInterval(const disk::FluxStream& stream) {
  std::vector<uint32_t> sample(stream.intervals.begin(),
                               stream.intervals.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                              kSampled, stream.intervals.size())));
  if (sample.size() < kFewestSampled) return 0;
  const auto at = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / kShortShareDivisor);
  std::nth_element(sample.begin(), at, sample.end());
  return *at;
}

}  // namespace

std::vector<disk::Recording> NearestRecordings(const disk::FluxStream& stream, uint16_t drive_rpm,
                                               std::span<const disk::Recording> candidates) {
  std::vector<disk::Recording> order(candidates.begin(), candidates.end());
  const double short_ticks = ShortInterval(stream);
  if (short_ticks <= 0) return order;
  auto distance = [&](const disk::Recording& recording) {
    const double two_cells = 2 * TicksOf(CellNs(recording, drive_rpm), stream.sampleHz);
    return two_cells > 0 ? std::abs(std::log(short_ticks / two_cells)) : HUGE_VAL;
  };
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const double da = distance(a), db = distance(b);
    if (std::abs(da - db) > kSameDistance) return da < db;
    return (a.rpm == drive_rpm) > (b.rpm == drive_rpm);
  });
  return order;
}

}  // namespace mirrox::host::codec
