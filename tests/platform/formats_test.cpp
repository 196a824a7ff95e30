#include "platform/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A row's rate is its own: an 800 KB row (80 x 2 x 10 at 250 kbit/s) added to
// the table takes 10-sector tracks for itself and moves no other row's rate,
// gap, speed or reach in any drive.
TEST(FormatsTest, ARowAddedMovesNoOtherRowsFacts) {
  std::vector<DisketteFormat> wider(kDisketteFormats.begin(), kDisketteFormats.end());
  wider.push_back(
      {800, 80, 2, 10, 0xF9, 112, {1, 3, 4, 4, 4}, kDoubleDensity80, 250, 0x2A, 0x50, false, 0xDF});
  const FormatTable table(wider);
  for (const DisketteFormat& f : kDisketteFormats) {
    SCOPED_TRACE(std::to_string(f.kiloBytes) + " KB");
    const DisketteFormat& shaped = FormatOfShape(f.tracks, f.sectorsPerTrack, table);
    EXPECT_EQ(shaped.dataRateKbps, FormatOfShape(f.tracks, f.sectorsPerTrack).dataRateKbps);
    EXPECT_EQ(shaped.gapFormat, FormatOfShape(f.tracks, f.sectorsPerTrack).gapFormat);
    for (const DriveTypeRow& drive : kDriveTypes) {
      SCOPED_TRACE(std::to_string(drive.kiloBytes) + " KB drive");
      const Recording before = StandardRecording(drive.type, f.sectorsPerTrack);
      const Recording after = StandardRecording(drive.type, f.sectorsPerTrack, table);
      EXPECT_EQ(after, before);
      EXPECT_EQ(CylindersOf(drive.type, table), CylindersOf(drive.type));
      EXPECT_EQ(DriveFormats(drive.type, f.sectorsPerTrack, table),
                DriveFormats(drive.type, f.sectorsPerTrack));
      const DisketteFormat& laid = LayoutRow(drive.type, f.sectorsPerTrack, table);
      const DisketteFormat& was = LayoutRow(drive.type, f.sectorsPerTrack);
      EXPECT_EQ(GapReadWriteIn(laid, drive.type), GapReadWriteIn(was, drive.type));
      EXPECT_EQ(laid.gapFormat, was.gapFormat);
      EXPECT_EQ(RpmIn(laid, drive.type), RpmIn(was, drive.type));
    }
  }
  EXPECT_EQ(StandardRecording(k720, 10, table).kbps, 250) << "the new row's own rate";
  EXPECT_EQ(StandardRecording(k1440, 10, table).kbps, 250);
}

// A drive lays out a track of another sector count by the row it holds with
// the fewest more sectors; the drive's own rows are exact.
TEST(FormatsTest, ATrackIsLaidOutByARowTheDriveHolds) {
  const struct {
    uint8_t driveType, sectors;
    uint16_t kiloBytes;
  } cases[] = {{k360, 9, 180},    {k1200, 9, 180},   {k1200, 15, 1200}, {k1440, 18, 1440},
               {k1440, 10, 1200}, {k1440, 21, 1680}, {k2880, 36, 2880}, {k720, 8, 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + " sectors in drive type " +
                 std::to_string(c.driveType));
    EXPECT_EQ(LayoutRow(c.driveType, c.sectors).kiloBytes, c.kiloBytes);
  }
  EXPECT_EQ(FormatOfTrack(250, 9, 0).kiloBytes, 180);
  EXPECT_EQ(FormatOfTrack(250, 9, 40).kiloBytes, 720);
  EXPECT_EQ(FormatOfTrack(500, 16, 0).kiloBytes, 1440);
  EXPECT_EQ(FormatOfTrack(500, 21, 79).kiloBytes, 1680);
  EXPECT_EQ(FormatOfTrack(500, 21, 81).kiloBytes, 1722);
  EXPECT_EQ(FormatOfTrack(1000, 36, 0).kiloBytes, 2880);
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
    EXPECT_EQ(FortyTrackSteps(drive), eighty_5_25 ? 2 : 1);
  }
  EXPECT_EQ(DriveTypeOf(k360)->lastCylinder, 41);
}

}  // namespace
}  // namespace mirrox::platform
