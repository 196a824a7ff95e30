#include "platform/formats.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/records.h"
#include "store/track_store.h"
#include "support/images.h"

namespace mirrox::platform {
namespace {

using testing::FormatName;

// What an MFM track spends beside the data: the index prelude (gap 4a, sync,
// index mark, gap 1), and per sector the ID and data fields' syncs, marks,
// CRCs and gap 2.
constexpr uint32_t kTrackPrelude = 80 + 12 + 4 + 50;
constexpr uint32_t kSectorOverhead = 12 + 4 + 4 + 2 + 22 + 12 + 4 + 2;

class FormatRowTest : public ::testing::TestWithParam<DisketteFormat> {};

// Every physical fact of a row fits the others: a row with a wrong rate or
// gap lays out a track longer than a revolution.
TEST_P(FormatRowTest, ItsSectorsAndGapsFitOneRevolutionOfItsOwnDrive) {
  const DisketteFormat& f = GetParam();
  const uint8_t own = OwnDriveOf(f).type;
  EXPECT_TRUE(f.HeldBy(own));
  EXPECT_EQ(DataRateIn(f, own), f.dataRateKbps);
  const uint32_t laid_out =
      kTrackPrelude + uint32_t{f.sectorsPerTrack} * (kSectorBytes + kSectorOverhead + f.gapFormat);
  EXPECT_LE(laid_out, TrackBytesIn(f, own));
  EXPECT_EQ(f.Bytes(), uint32_t{f.tracks} * f.heads * f.sectorsPerTrack * kSectorBytes);
  ASSERT_NE(FormatOfSize(f.kiloBytes, f.media), nullptr);
  EXPECT_EQ(FormatOfSize(f.kiloBytes, f.media)->tracks, f.tracks);
  EXPECT_EQ(FormatOfShape(f.tracks, f.sectorsPerTrack).sectorsPerTrack, f.sectorsPerTrack);
}

// The program's limits are derived from the table: a row added to it is
// held by the buffers, the formatting list, the store and its drives with
// no other edit.
TEST_P(FormatRowTest, TheProgramsLimitsHoldIt) {
  const DisketteFormat& f = GetParam();
  EXPECT_GE(sizeof(TrackBuffer), size_t{f.sectorsPerTrack} * kSectorBytes);
  EXPECT_GE(kStoreSlots, size_t{f.tracks} * f.heads + 1);
  EXPECT_GE(size_t{kEmsEntries} * kEmsPageBytes,
            size_t{f.tracks} * f.heads * f.sectorsPerTrack * kSectorBytes);
  EXPECT_GE(kMaxTrackBytes, TrackBytesIn(f, OwnDriveOf(f).type));
  EXPECT_GE(MostSectorsClaimed(f), f.sectorsPerTrack);
  for (const DriveTypeRow& drive : kDriveTypes) {
    if (!f.HeldBy(drive.type)) continue;
    SCOPED_TRACE(std::to_string(drive.kiloBytes) + " KB drive");
    EXPECT_GE(CylindersOf(drive.type), f.tracks);
    EXPECT_TRUE(DriveFormats(drive.type, f.sectorsPerTrack));
    EXPECT_TRUE(DriveReads(drive.type, StandardRecording(drive.type, f.sectorsPerTrack)));
    EXPECT_NE(f.formatType[drive.type - 1u], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatRowTest, ::testing::ValuesIn(testing::kFormats),
                         FormatName);

TEST(FormatsTest, ADrivesSpeedSetsTheRateAndTheTrackLength) {
  struct Case {
    uint16_t kiloBytes;
    uint8_t driveType;
    uint16_t kbps;
    uint16_t rpm;
    uint32_t trackBytes;
    uint8_t gapReadWrite;
  };
  const Case cases[] = {
      {360, k360, 250, 300, 6250, 0x2A},    {360, k1200, 300, 360, 6250, 0x23},
      {720, k1440, 250, 300, 6250, 0x2A},   {1200, k1200, 500, 360, 10416, 0x1B},
      {1440, k1440, 500, 300, 12500, 0x1B}, {1440, 0, 500, 300, 12500, 0x1B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kiloBytes) + " KB in drive type " + std::to_string(c.driveType));
    const DisketteFormat& f = testing::FormatOf(c.kiloBytes);
    EXPECT_EQ(DataRateIn(f, c.driveType), c.kbps);
    EXPECT_EQ(RpmIn(f, c.driveType), c.rpm);
    EXPECT_EQ(TrackBytesIn(f, c.driveType), c.trackBytes);
    EXPECT_EQ(GapReadWriteIn(f, c.driveType), c.gapReadWrite);
  }
}

// A drive's head reaches past every format it holds, a 40-track drive no
// further than two cylinders past its own; an 80-track 5.25" drive steps
// twice to a 40-track diskette's cylinder; precompensation starts within the
// drive's cylinders.
TEST(FormatsTest, EachDriveReachesItsFormatsAndNoFurther) {
  for (const DriveTypeRow& drive : kDriveTypes) {
    SCOPED_TRACE(std::to_string(drive.kiloBytes) + " KB drive");
    EXPECT_GE(drive.lastCylinder + 1, CylindersOf(drive.type));
    EXPECT_LE(drive.lastCylinder, CylindersOf(drive.type) + 3);
    EXPECT_LT(drive.precompCylinder, CylindersOf(drive.type));
    EXPECT_GT(drive.precompNs, 0);
    const bool eighty_5_25 = drive.rpm == 360;
    EXPECT_EQ(drive.fortyTrackSteps, eighty_5_25 ? 2 : 1);
  }
  EXPECT_EQ(DriveTypeOf(k360)->lastCylinder, 41);
}

TEST(FormatsTest, ATracksRecordingComesFromTheRowsThatHoldIt) {
  const std::pair<uint8_t, uint16_t> cases[] = {
      {8, 250}, {9, 250}, {10, 500}, {15, 500}, {18, 500}};
  for (const auto& [sectors, kbps] : cases) {
    SCOPED_TRACE(std::to_string(sectors) + " sectors");
    EXPECT_EQ(RateOfTrack(sectors), kbps);
  }
  EXPECT_EQ(FormatOfTrack(250, 9, 0).kiloBytes, 180);
  EXPECT_EQ(FormatOfTrack(250, 9, 40).kiloBytes, 720);
  EXPECT_EQ(FormatOfTrack(500, 16, 0).kiloBytes, 1440);
  EXPECT_EQ(FormatOfTrack(500, 21, 79).kiloBytes, 1680);
  EXPECT_EQ(FormatOfTrack(500, 21, 81).kiloBytes, 1722);
  EXPECT_EQ(FormatOfTrack(1000, 36, 0).kiloBytes, 2880);
}

}  // namespace
}  // namespace mirrox::platform
