// Track sides through the whole codec: encoded, turned under a simulated head
// (from any angle, any number of revolutions, jitter, a drive's speed, damage)
// and read back from the flux, in every format's own drive and in others.

#include "host/codec/track_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/codec/ibm_decoder.h"
#include "host/codec/ibm_encoder.h"
#include "platform/formats.h"
#include "support/flux_tracks.h"
#include "support/images.h"

namespace mirrox::host::codec {
namespace {

namespace flux = testing::flux;
using disk::SectorState;
using flux::Differences;
using flux::Jitter;

constexpr uint32_t kBoardHz = 72'000'000;
constexpr uint32_t kScpHz = 40'000'000;
constexpr uint32_t kOneTurnHz = 1'000'000'000;  // one tick a nanosecond, as MAME's images count

struct Side {
  disk::Track track;
  Layout layout;
};

// A side of the format as a drive of `drive_type` lays it out, on the
// format's last cylinder and head.
Side SideOf(const platform::DisketteFormat& format, uint8_t drive_type, uint32_t seed = 1) {
  const disk::Recording recording{platform::DataRateIn(format, drive_type), true,
                                  platform::RpmIn(format, drive_type)};
  return {flux::NoiseTrack(static_cast<uint8_t>(format.tracks - 1),
                           static_cast<uint8_t>(format.heads - 1), format.sectorsPerTrack,
                           recording, disk::kSizeCode512, seed),
          {platform::TrackBytesIn(format, drive_type), format.gapFormat}};
}

// A read from wherever the head is: a revolution and a sector, from an angle
// of the seed's, with jitter of a few percent of a cell.
flux::Turning FromAnywhere(const Side& side, uint32_t seed) {
  flux::Turning turning;
  turning.revolutions = flux::OneSectorMore(side.track, side.layout);
  turning.jitter = Jitter::kNormal;
  turning.jitterNs = 0.06 * CellNs(side.track.recording, side.track.recording.rpm);
  turning.seed = seed;
  return turning;
}

disk::Track Read(const disk::FluxStream& stream, const disk::Track& like, uint16_t drive_rpm = 0,
                 bool rescue = false) {
  return ReadTrack(stream, like.cylinder, like.head, {like.recording, drive_rpm, rescue});
}

std::vector<disk::Sector> WithReading(std::vector<disk::Sector> sectors, uint16_t reading) {
  for (disk::Sector& sector : sectors) sector.reading = reading;
  return sectors;
}

class FormatFluxTest : public ::testing::TestWithParam<platform::DisketteFormat> {};

TEST_P(FormatFluxTest, ReadsBackFromWhereverTheHeadIsInItsOwnDrive) {
  const platform::DisketteFormat& format = GetParam();
  const Side side = SideOf(format, platform::OwnDriveOf(format).type, format.kiloBytes);
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const disk::FluxStream stream =
        flux::FluxOfTrack(side.track, side.layout, FromAnywhere(side, seed));
    const disk::Track read = Read(stream, side.track);
    EXPECT_EQ(Differences(read.sectors, side.track.sectors), "");
    EXPECT_EQ(read.recording.kbps, side.track.recording.kbps);
    EXPECT_EQ(read.cylinder, side.track.cylinder);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatFluxTest, ::testing::ValuesIn(testing::kFormats),
                         testing::FormatName);

TEST(TrackReader, ReadsADiskInOtherDrivesAtOtherClocksAndSpeeds) {
  using platform::k1200;
  using platform::k1440;
  struct Case {
    const char* name;
    uint16_t kiloBytes;
    uint8_t madeIn;    // the drive that wrote the side
    uint16_t readRpm;  // the drive reading it; 0: the same
    uint32_t sampleHz;
    double revolutions;  // 0: a revolution and a sector from anywhere
    double speed, wow;
  } cases[] = {
      {"360 KB made in a 1.2 MB drive (300 kbit/s at 360 rpm)", 360, k1200, 0, kBoardHz, 0, 1, 0},
      {"360 KB made at 300 rpm, read at 360 rpm", 360, platform::k360, 360, kBoardHz, 0, 1, 0},
      {"1.2 MB made at 360 rpm, read at 300 rpm", 1200, k1200, 300, kBoardHz, 0, 1, 0},
      {"1.44 MB at an SCP's clock, three revolutions from the index", 1440, k1440, 0, kScpHz, 3, 1,
       0},
      {"720 KB at a nanosecond clock", 720, k1440, 0, kOneTurnHz, 0, 1, 0},
      {"1.44 MB in a drive 8 % slow", 1440, k1440, 0, kBoardHz, 0, 0.92, 0},
      {"1.44 MB in a drive 8 % fast", 1440, k1440, 0, kBoardHz, 0, 1.08, 0},
      {"1.44 MB in a drive 3 % slow whose speed swings 5 % each revolution", 1440, k1440, 0,
       kBoardHz, 3, 0.97, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Side side = SideOf(testing::FormatOf(c.kiloBytes), c.madeIn);
    flux::Turning turning = FromAnywhere(side, c.kiloBytes);
    turning.sampleHz = c.sampleHz;
    turning.driveRpm = c.readRpm;
    turning.speed = c.speed;
    turning.wow = c.wow;
    if (c.revolutions != 0) {
      turning.revolutions = c.revolutions;
      turning.fromIndex = true;
    }
    const disk::Track read =
        Read(flux::FluxOfTrack(side.track, side.layout, turning), side.track, c.readRpm);
    const uint16_t reading = c.revolutions >= 2 ? 1 : 0;
    EXPECT_EQ(Differences(read.sectors, WithReading(side.track.sectors, reading)), "");
  }
}

// Sectors of the size codes given, numbered from 1.
disk::Track SizedTrack(disk::Recording recording, std::initializer_list<uint8_t> size_codes) {
  disk::Track track{2, 0, recording, {}};
  uint8_t record = 1;
  for (const uint8_t code : size_codes) {
    disk::Track one = flux::NoiseTrack(2, 0, 1, recording, code, record);
    one.sectors.front().id.record = record++;
    track.sectors.push_back(one.sectors.front());
  }
  return track;
}

TEST(TrackReader, ReadsEverySizeInMfmAndFm) {
  struct Case {
    const char* name;
    disk::Track track;
    uint8_t gap3;
  } cases[] = {
      {"MFM, 128 to 8192 bytes", SizedTrack({1000, true, 300}, {0, 1, 2, 3, 4, 5, 6}), 0x20},
      {"FM, 128 to 2048 bytes", SizedTrack({500, false, 300}, {0, 1, 2, 3, 4}), 0x1B},
      {"FM, 16 sectors of 128 bytes at 250 kbit/s",
       flux::NoiseTrack(0, 0, 16, {250, false, 300}, 0), 0x1B},
      {"FM, 26 sectors of 128 bytes at 500 kbit/s and 360 rpm",
       flux::NoiseTrack(0, 0, 26, {500, false, 360}, 0), 0x1B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Side side{c.track, {CellsPerRevolution(c.track.recording) / 16, c.gap3}};
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      const disk::Track read =
          Read(flux::FluxOfTrack(side.track, side.layout, FromAnywhere(side, seed)), side.track);
      EXPECT_EQ(Differences(read.sectors, side.track.sectors), "");
    }
    // A reader of the other modulation finds nothing.
    disk::Track other = side.track;
    other.recording.mfm = !other.recording.mfm;
    const disk::FluxStream stream =
        flux::FluxOfTrack(side.track, side.layout, FromAnywhere(side, 1));
    EXPECT_TRUE(Read(stream, other).sectors.empty());
  }
}

TEST(TrackReader, KeepsEachKindOfDamage) {
  for (const bool mfm : {true, false}) {
    SCOPED_TRACE(mfm ? "MFM" : "FM");
    const disk::Recording recording{250, mfm, 300};
    Side side{flux::NoiseTrack(5, 1, mfm ? 9 : 8, recording, mfm ? 2 : 1), {}};
    side.layout = {CellsPerRevolution(recording) / 16, mfm ? uint8_t{0x50} : uint8_t{0x30}};
    side.track.sectors[3].state = SectorState::kDeleted;
    side.track.sectors[4].state = SectorState::kDeleted;
    flux::Damage damage;
    damage.badCrc = {3, 5};
    damage.missing = {6};
    damage.noData = {7};
    std::vector<disk::Sector> want = side.track.sectors;
    want[2].state = SectorState::kBadData;                  // its bytes as written, the CRC wrong
    want[4].state = SectorState::kDeletedBadData;           // deleted, and the CRC wrong
    want[6] = {want[6].id, SectorState::kNotFound, {}, 0};  // an ID without data
    want.erase(want.begin() + 5);                           // neither ID nor data
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const disk::Track read = Read(
          flux::FluxOfTrack(side.track, side.layout, FromAnywhere(side, seed), damage), side.track);
      EXPECT_EQ(Differences(read.sectors, want), "");
    }
  }
}

// A zone without flux over a sector's data bytes (its mark left whole)
// spoils that sector alone, the largest a controller reads too: the read of
// its bytes ends inside the zone, and the next ID is found after it.
TEST(TrackReader, AZoneWithoutFluxOverASectorsDataSpoilsThatSectorAlone) {
  struct Case {
    const char* name;
    disk::Track track;
    uint8_t gap3;
    size_t zoned;  // the sector's index
  } cases[] = {
      {"MFM, 512 bytes", flux::NoiseTrack(0, 0, 9, {250, true, 300}), 0x50, 3},
      {"MFM, 8192 bytes", SizedTrack({1000, true, 300}, {0, 1, 2, 3, 4, 5, 6}), 0x20, 6},
      {"FM, 2048 bytes", SizedTrack({500, false, 300}, {4, 0, 1}), 0x1B, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Side side{c.track, {CellsPerRevolution(c.track.recording) / 16, c.gap3}};
    Result<Cells> cells = EncodeCells(side.track, side.layout);
    ASSERT_TRUE(cells) << cells.Reason();
    const std::vector<FoundSector> found = FindSectors(*cells, side.track.recording.mfm);
    ASSERT_EQ(found.size(), side.track.sectors.size());
    const FoundSector& zoned = found[c.zoned];
    const size_t data_cells = (disk::BytesOfSizeCode(zoned.sector.id.sizeCode) + 2) * 16;
    for (size_t cell = zoned.endCell - data_cells; cell < zoned.endCell; ++cell) {
      cells->bits[cell / 8] = static_cast<uint8_t>(cells->bits[cell / 8] & ~(0x80u >> cell % 8));
    }
    flux::Turning turning = FromAnywhere(side, 1);
    turning.fromIndex = true;
    const disk::Track read =
        Read(flux::FluxOfCells(*cells, CellNs(side.track.recording, 300), turning), side.track);
    ASSERT_EQ(read.sectors.size(), side.track.sectors.size());
    for (size_t i = 0; i < read.sectors.size(); ++i) {
      SCOPED_TRACE("sector " + std::to_string(i + 1));
      EXPECT_EQ(read.sectors[i].id, side.track.sectors[i].id);
      EXPECT_EQ(read.sectors[i].state, i == c.zoned ? SectorState::kBadData : SectorState::kGood);
    }
  }
}

const Side& HighDensitySide() {
  static const Side side = SideOf(testing::FormatOf(1440), platform::k1440);
  return side;
}

// A capture of `revolutions` from the index, as flux images keep them, read.
disk::Track ReadCapture(const Side& side, uint32_t seed, double revolutions,
                        const flux::Damage& damage) {
  flux::Turning turning = FromAnywhere(side, seed);
  turning.revolutions = revolutions;
  turning.fromIndex = true;
  return Read(flux::FluxOfTrack(side.track, side.layout, turning, damage), side.track);
}

TEST(TrackReader, TakesEachSectorFromTheFirstRevolutionThatReadsItWhole) {
  const Side& side = HighDensitySide();
  flux::Damage damage;
  damage.weak = {{4, 0, 512, 0.5, 0b001}, {9, 200, 8, 0.5, 0b011}};
  const disk::Track read = ReadCapture(side, 4, 3, damage);
  std::vector<disk::Sector> want = WithReading(side.track.sectors, 1);
  want[3].reading = 2;
  want[8].reading = 3;
  EXPECT_EQ(Differences(read.sectors, want), "");
}

TEST(TrackReader, CountsRevolutionsFromTheStreamsStartWithANewOneAtEachIndex) {
  const Side& side = HighDensitySide();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    flux::Turning turning = FromAnywhere(side, seed);
    turning.revolutions = 3;
    const disk::FluxStream stream = flux::FluxOfTrack(side.track, side.layout, turning);
    ASSERT_EQ(stream.indexTicks.size(), size_t{3});
    const disk::Track read = Read(stream, side.track);
    ASSERT_EQ(read.sectors.size(), side.track.sectors.size());
    // From the index on: the sectors before the angle the stream starts at
    // come whole only after the first index, the others before it.
    std::vector<uint16_t> readings;
    for (const disk::Sector& sector : read.sectors) readings.push_back(sector.reading);
    EXPECT_TRUE(std::is_sorted(readings.rbegin(), readings.rend()));
    EXPECT_GE(readings.back(), 1);
    EXPECT_LE(readings.front(), 2);
    const double started_at =
        1 - static_cast<double>(stream.indexTicks[0]) /
                static_cast<double>(stream.indexTicks[1] - stream.indexTicks[0]);
    if (started_at > 0.2 && started_at < 0.8) {
      EXPECT_EQ(readings.front(), 2);
      EXPECT_EQ(readings.back(), 1);
    }
  }
}

TEST(TrackReader, KeepsTheBytesMostRevolutionsAgreeOnWhereNoneReadsWhole) {
  const Side& side = HighDensitySide();
  flux::Damage damage;
  damage.weak = {{5, 100, 40, 0.03}};
  const disk::Track read = ReadCapture(side, 2, 7, damage);
  std::vector<disk::Sector> want = WithReading(side.track.sectors, 1);
  want[4].state = SectorState::kBadData;
  EXPECT_EQ(Differences(read.sectors, want), "");
}

// The side turned so that its index falls inside sector 9's data.
Cells AcrossTheIndex(const Side& side) {
  const Cells cells = *EncodeCells(side.track, side.layout);
  const std::vector<FoundSector> found = FindSectors(cells, true);
  const size_t start = found[8].endCell - 300 * 16;
  Cells turned = BlankCells(cells.count);
  for (size_t cell = 0; cell < cells.count; ++cell) {
    if (cells.At((cell + start) % cells.count)) turned.Set(cell);
  }
  return turned;
}

TEST(TrackReader, ReadsASectorAcrossTheIndexWhole) {
  const Side& side = HighDensitySide();
  const Cells turned = AcrossTheIndex(side);
  std::vector<disk::Sector> want(side.track.sectors.begin() + 9, side.track.sectors.end());
  want.insert(want.end(), side.track.sectors.begin(), side.track.sectors.begin() + 9);
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const disk::FluxStream stream =
        flux::FluxOfCells(turned, CellNs(side.track.recording, 300), FromAnywhere(side, seed));
    EXPECT_EQ(Differences(Read(stream, side.track).sectors, want), "");
  }
  // And as one revolution of cells, read as a ring.
  const disk::Track ring = DecodeCells(turned, 79, 1, side.track.recording);
  EXPECT_EQ(Differences(ring.sectors, want), "");
}

TEST(TrackReader, ARescueReadTakesTheSteadierPllWhereTheFirstFails) {
  const Side& side = HighDensitySide();
  flux::Turning turning = FromAnywhere(side, 3);
  turning.revolutions = 2;
  turning.jitter = Jitter::kUniform;
  turning.jitterNs = 240;  // a quarter of a cell either way
  const disk::FluxStream stream = flux::FluxOfTrack(side.track, side.layout, turning);
  const disk::Track quick = Read(stream, side.track);
  EXPECT_TRUE(std::any_of(quick.sectors.begin(), quick.sectors.end(),
                          [](const disk::Sector& s) { return s.state != SectorState::kGood; }));
  const disk::Track rescued = Read(stream, side.track, 0, true);
  std::vector<disk::Sector> good = rescued.sectors;
  for (disk::Sector& sector : good) sector.reading = 0;
  EXPECT_EQ(Differences(good, side.track.sectors), "");
}

TEST(TrackReader, FindsNothingWhereThereIsNoTrack) {
  const Side& side = HighDensitySide();
  const disk::FluxStream whole = flux::FluxOfTrack(side.track, side.layout, FromAnywhere(side, 1));
  disk::Track blank = side.track;
  blank.sectors.clear();
  std::vector<uint32_t> noise(80000);
  uint32_t state = 1;
  for (uint32_t& interval : noise) {
    state = state * 1103515245 + 12345;
    interval = 72 * (2 + (state >> 16) % 3) + (state >> 8) % 40;
  }
  struct Case {
    const char* name;
    disk::FluxStream stream;
    disk::Recording recording;
  } cases[] = {
      {"no flux at all", {kBoardHz, {}, {}}, side.track.recording},
      {"a few changes", {kBoardHz, {144, 216, 144, 288}, {}}, side.track.recording},
      {"one change a minute on",
       {kBoardHz, {0xFFFFFFFF, 0xFFFFFFFF, 144}, {}},
       side.track.recording},
      {"no sample clock", {0, whole.intervals, {}}, side.track.recording},
      {"no rate", whole, {0, true, 300}},
      {"MFM-like noise", {kBoardHz, noise, {}}, side.track.recording},
      {"a side formatted without sectors",
       flux::FluxOfTrack(blank, side.layout, FromAnywhere(side, 1)), side.track.recording},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const disk::Track read = ReadTrack(c.stream, 79, 1, {c.recording, 0, true});
    EXPECT_TRUE(read.sectors.empty());
  }
}

TEST(TrackReader, AShortStreamGivesTheSectorsItHoldsWhole) {
  const Side& side = HighDensitySide();
  flux::Turning turning = FromAnywhere(side, 1);
  turning.revolutions = 0.5;
  turning.fromIndex = true;
  const disk::Track read = Read(flux::FluxOfTrack(side.track, side.layout, turning), side.track);
  ASSERT_GE(read.sectors.size(), size_t{8});
  ASSERT_LE(read.sectors.size(), size_t{10});
  std::vector<disk::Sector> want(
      side.track.sectors.begin(),
      side.track.sectors.begin() + static_cast<std::ptrdiff_t>(read.sectors.size()));
  // The one the stream ends in is seen by its ID only.
  if (read.sectors.back().state == SectorState::kNotFound) {
    want.back() = {want.back().id, SectorState::kNotFound, {}, 0};
  }
  EXPECT_EQ(Differences(read.sectors, want), "");
}

}  // namespace
}  // namespace mirrox::host::codec
