// Track store throughput per tier: a 1.44 MB image stored and fetched back.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "control/program.h"
#include "host/files/host_directory.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "store/track_store.h"

namespace {

using namespace mirrox;

// One track is 18 * 512 = 9216 bytes, so 160 of them make an image of 1,474,560 bytes.
constexpr uint16_t kTrackBytes = 18 * 512;
constexpr int kTracks = 160;

struct Tier {
  uint32_t heapBytes;
  uint16_t emsPages;
};

// Each iteration stores the same track 160 times, rewinds the store and fetches it 160 times. The
// tier's heap size and EMS pages are fixed when the machine is built.
void StoreAndFetch(benchmark::State& state, Tier tier) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirrox-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a pattern it can change.
  const std::filesystem::path directory = ::mkdtemp(pattern.data());
  platform::FakeClock clock;
  platform::FakeTone tone(&clock);
  platform::Machine pc(clock, tone, {tier.heapBytes, tier.emsPages});
  pc.dos.MapFixedDrive(2, std::make_unique<host::HostDirectory>(directory));
  pc.runtime.SetHeapErrorHook(AllocationFailureHandler);
  TrackStore store;
  const CopySettings settings;
  TierCounters counters;
  ClearEmsHandles(store);
  std::vector<uint8_t> image(kTrackBytes, 0x5A);
  for (auto _ : state) {
    // Releasing to this mark after the fetches gives every iteration the same free heap to start
    // from.
    const uint32_t mark = pc.runtime.Mark();
    BeginStore(pc, store, settings);
    for (int n = 0; n < kTracks; ++n) StoreTrack(pc, store, settings, image.data(), kTrackBytes);
    CloseBufferFile(pc, store);
    RewindStore(store);
    for (int n = 0; n < kTracks; ++n) {
      FetchTrack(pc, store, settings, counters, image.data(), kTrackBytes);
    }
    CloseBufferFile(pc, store);
    pc.runtime.Release(mark);
    ReleaseEms(pc, store);
  }
  // The factor 2 counts storing and fetching: 2,949,120 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * int64_t{2} * kTracks * kTrackBytes);
  std::filesystem::remove_all(directory);
}

}  // namespace

BENCHMARK_CAPTURE(StoreAndFetch, memory, Tier{2 * 1024 * 1024, 0});
BENCHMARK_CAPTURE(StoreAndFetch, ems, Tier{15360, 128});
BENCHMARK_CAPTURE(StoreAndFetch, file, Tier{15360, 0});
BENCHMARK_MAIN();
