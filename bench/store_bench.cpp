// Track store throughput per tier: a 1.44 MB image stored and fetched back.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "control/context.h"
#include "control/program.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "store/track_store.h"

namespace {

using namespace mirrox;

constexpr uint16_t kTrackBytes = 18 * 512;
constexpr int kTracks = 160;

struct Tier {
  uint32_t heapBytes;
  uint16_t emsPages;
};

void StoreAndFetch(benchmark::State& state, Tier tier) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirrox-bench-XXXXXX").string();
  const std::filesystem::path directory = ::mkdtemp(pattern.data());
  platform::FakeClock clock;
  platform::FakeTone tone(&clock);
  platform::Machine pc(clock, tone, {tier.heapBytes, tier.emsPages});
  pc.dos.MapFixedDrive(2, {directory, std::nullopt});
  pc.runtime.SetHeapErrorHook(AllocationFailureHandler);
  Context ctx(pc);
  ClearEmsHandles(ctx);
  std::vector<uint8_t> image(kTrackBytes, 0x5A);
  for (auto _ : state) {
    const uint32_t mark = pc.runtime.Mark();
    BeginStore(ctx);
    for (int n = 0; n < kTracks; ++n) StoreTrack(ctx, image.data(), kTrackBytes);
    CloseBufferFile(ctx);
    RewindStore(ctx);
    for (int n = 0; n < kTracks; ++n) FetchTrack(ctx, image.data(), kTrackBytes);
    CloseBufferFile(ctx);
    pc.runtime.Release(mark);
    ReleaseEms(ctx);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{2} * kTracks * kTrackBytes);
  std::filesystem::remove_all(directory);
}

}  // namespace

BENCHMARK_CAPTURE(StoreAndFetch, memory, Tier{2 * 1024 * 1024, 0});
BENCHMARK_CAPTURE(StoreAndFetch, ems, Tier{15360, 128});
BENCHMARK_CAPTURE(StoreAndFetch, file, Tier{15360, 0});
BENCHMARK_MAIN();
