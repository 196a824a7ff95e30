// The rate of a capture from its flux alone: every recording a PC drive
// makes, jittered and read by a drive of either speed, finds its own first
// among all of them; of two that lie as near, the reading drive's speed
// first; a stream too sparse to judge keeps the order given.

#include "host/codec/flux_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/formats.h"
#include "support/flux_tracks.h"

namespace mirrox::host::codec {
namespace {

namespace flux = testing::flux;

std::vector<disk::Recording> PcRecordings() {
  std::vector<disk::Recording> recordings;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    for (const platform::DriveTypeRow& drive : platform::kDriveTypes) {
      if (!format.HeldBy(drive.type)) continue;
      const disk::Recording recording{platform::DataRateIn(format, drive.type), true, drive.rpm};
      if (std::find(recordings.begin(), recordings.end(), recording) == recordings.end()) {
        recordings.push_back(recording);
      }
    }
  }
  return recordings;
}

TEST(FluxRate, EveryRecordingFindsItselfFirst) {
  const std::vector<disk::Recording> all = PcRecordings();
  ASSERT_EQ(all.size(), 5u) << "250 and 300, 500 at either speed, 1000";
  for (const disk::Recording& recording : all) {
    for (const uint16_t rpm : {uint16_t{300}, uint16_t{360}}) {
      SCOPED_TRACE(std::to_string(recording.kbps) + " kbit/s at " + std::to_string(recording.rpm) +
                   " rpm, read at " + std::to_string(rpm));
      const uint8_t sectors = recording.kbps >= 1000 ? 36 : recording.kbps >= 500 ? 15 : 9;
      const disk::Track track = flux::NoiseTrack(0, 0, sectors, recording);
      flux::Turning turning;
      turning.sampleHz = 40'000'000;
      turning.driveRpm = rpm;
      turning.jitter = flux::Jitter::kNormal;
      turning.jitterNs = 0.06 * CellNs(recording, rpm);
      const disk::FluxStream stream =
          flux::FluxOfTrack(track, {CellsPerRevolution(recording) / 16, 0x1B}, turning);
      const std::vector<disk::Recording> order = NearestRecordings(stream, rpm, all);
      ASSERT_EQ(order.size(), all.size());
      // The first has the recording's own cell; of two such, the one made
      // at the reading drive's speed.
      EXPECT_NEAR(CellNs(order.front(), rpm), CellNs(recording, rpm), 1);
      const bool other_at_speed = std::any_of(all.begin(), all.end(), [&](const auto& r) {
        return r.rpm == rpm && std::abs(CellNs(r, rpm) - CellNs(recording, rpm)) < 1;
      });
      if (other_at_speed) {
        EXPECT_EQ(order.front().rpm, rpm);
      }
    }
  }
}

TEST(FluxRate, AStreamTooSparseToJudgeKeepsTheOrderGiven) {
  const std::vector<disk::Recording> all = PcRecordings();
  EXPECT_EQ(NearestRecordings({40'000'000, {}, {}}, 300, all), all);
  EXPECT_EQ(NearestRecordings({40'000'000, std::vector<uint32_t>(20, 80), {}}, 300, all), all);
}

}  // namespace
}  // namespace mirrox::host::codec
