// The flux codec's cost: the PLL alone and a whole track side read (PLL, the
// address marks, CRCs and the merge), per flux interval and per side, for a
// 1.44 MB side read from wherever the head is (a revolution and a sector,
// jittered) and for a two-revolution capture from the index; the encoder's
// cost of a side, cells and flux. The PLL runs as MFM (mfm:1) and, on the same
// flux, as FM (mfm:0), which looks for no sync bytes on its way.

#include <benchmark/benchmark.h>

#include "host/codec/ibm_encoder.h"
#include "host/codec/pll.h"
#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_tracks.h"

namespace {

using namespace mirrox;
namespace disk = host::disk;
namespace codec = host::codec;
namespace flux = testing::flux;

constexpr uint16_t kKiloBytes = 1440;
constexpr uint32_t kBoardHz = 72'000'000;
constexpr double kJitterNs = 60;

struct Side {
  disk::Track track;
  codec::Layout layout;
  codec::ReadOptions options;
};

Side HighDensitySide() {
  const platform::DisketteFormat& format = *platform::FormatOfBytes(kKiloBytes * 1024u);
  const uint8_t drive = platform::OwnDriveOf(format).type;
  const disk::Recording recording{platform::DataRateIn(format, drive), true,
                                  platform::RpmIn(format, drive)};
  Side side{flux::NoiseTrack(40, 1, format.sectorsPerTrack, recording),
            {platform::TrackBytesIn(format, drive), format.gapFormat},
            {recording, recording.rpm, false}};
  return side;
}

disk::FluxStream StreamOf(const Side& side, bool from_index) {
  flux::Turning turning;
  turning.sampleHz = kBoardHz;
  turning.jitter = flux::Jitter::kNormal;
  turning.jitterNs = kJitterNs;
  turning.fromIndex = from_index;
  turning.revolutions = from_index ? 2 : flux::OneSectorMore(side.track, side.layout);
  return flux::FluxOfTrack(side.track, side.layout, turning);
}

void Report(benchmark::State& state, const disk::FluxStream& stream) {
  const auto intervals = static_cast<double>(stream.intervals.size());
  state.counters["ns_per_interval"] = benchmark::Counter(
      intervals, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["intervals"] = intervals;
}

void PllAlone(benchmark::State& state) {
  const Side side = HighDensitySide();
  const disk::FluxStream stream = StreamOf(side, false);
  const double cell_ticks =
      codec::TicksOf(codec::CellNs(side.options.recording, side.options.driveRpm), kBoardHz);
  for (auto _ : state) {
    codec::Pll pll(cell_ticks, codec::kQuickPll, state.range(0) != 0);
    pll.Feed(stream.intervals);
    benchmark::DoNotOptimize(pll.Output().cells.count);
  }
  Report(state, stream);
}

void ReadSide(benchmark::State& state, bool from_index) {
  const Side side = HighDensitySide();
  const disk::FluxStream stream = StreamOf(side, from_index);
  for (auto _ : state) {
    const disk::Track track = codec::ReadTrack(stream, 40, 1, side.options);
    if (track.sectors != side.track.sectors) state.SkipWithError("the side read back wrong");
    benchmark::DoNotOptimize(track.sectors.data());
  }
  Report(state, stream);
}

void EncodeSide(benchmark::State& state) {
  const Side side = HighDensitySide();
  const codec::FluxTiming timing{kBoardHz, codec::CellNs(side.options.recording, 300), 0};
  for (auto _ : state) {
    const host::Result<codec::Cells> cells = codec::EncodeCells(side.track, side.layout);
    const disk::FluxStream stream = codec::FluxOfCells(*cells, timing);
    benchmark::DoNotOptimize(stream.intervals.data());
  }
}

}  // namespace

BENCHMARK(PllAlone)->ArgName("mfm")->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(ReadSide, from_anywhere, false);
BENCHMARK_CAPTURE(ReadSide, two_revolutions_from_index, true);
BENCHMARK(EncodeSide);
BENCHMARK_MAIN();
