/*
 * Exercises the layer between the program and the BIOS diskette services: retries, error texts,
 * the diskette parameter table and the queries about drives. Simulated media supply the faults,
 * and the BIOS keeps a list of its calls, so a test can check how often the hardware was asked as
 * well as what came back. Reading 18 sectors in one call works only while the patched parameter
 * table is installed, so tests that need a good transfer install it first.
 */
#include "diskette/bios_disk.h"

#include <gtest/gtest.h>

#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

class BiosDiskTest : public ::testing::Test {
 protected:
  BiosDiskTest() {
    medium = t.Insert(0, FormattedMedium(1440));
    // Set by hand because no boot sector is recognised here; transfers take their length from this
    // value.
    d.geometry.sectorsPerTrack = 18;
  }
  void Install() { InstallParameterTable(t.pc, d.parameters, d.geometry.sectorsPerTrack); }
  // Counts since the list was last cleared, so tests clear it or compare two counts.
  size_t Count(uint8_t function) const {
    size_t n = 0;
    for (const auto& call : t.pc.bios.calls) n += call.function == function;
    return n;
  }
  TestPc t;
  Diskette d;
  platform::MemoryMedium* medium;
};

TEST_F(BiosDiskTest, FourAttemptsWithAResetAfterEveryFailure) {
  struct Case {
    int failures;
    uint16_t result;
    size_t resets;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0x10, 4}, {9, 0x10, 4}};
  // Without the table the 18-sector read would fail by itself and spoil the count of attempts.
  Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures");
    t.pc.bios.calls.clear();
    medium->FailNext(3, 1, c.failures, 0x10);
    EXPECT_EQ(
        DiskTrackOp(t.pc, d.geometry, platform::kDiskRead, 0, 3, 1, d.trackBuffer.data(), true),
        c.result);
    // The last failure is followed by a reset too: three failures give 4 reads and 3 resets and
    // succeed, four give 4 reads and 4 resets and return the status.
    EXPECT_EQ(Count(platform::kDiskReset), c.resets);
    EXPECT_EQ(Count(platform::kDiskRead), std::min(c.failures + 1, 4));
    medium->FailNext(3, 1, 0, 0);  // clear what is left of the fault
  }
  EXPECT_EQ(t.pc.console.Transcript(), "");
}

TEST_F(BiosDiskTest, AFailureThatIsNotQuietEndsTheProgram) {
  struct Case {
    uint8_t track, head, status;
    std::string transcript;
  } cases[] = {
      {0, 0, 0x04, "\r\nError: Sector not found (Cylinder: 0, Head: 0)\a\r\n"},
      {0, 1, 0x04, "\r\n\r\nError: Sector not found (Cylinder: 0, Head: 1)\a\r\n"},
      {12, 1, 0x10, "\r\n\r\nError: CRC data error (Cylinder: 12, Head: 1)\a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cylinder " + std::to_string(c.track) + ", head " + std::to_string(c.head));
    TestPc fresh;
    Diskette cx;
    cx.geometry.sectorsPerTrack = 9;
    // Four failures use up the four attempts; with three the last read would succeed and nothing
    // would be thrown.
    fresh.Insert(0, FormattedMedium(720))->FailNext(c.track, c.head, 4, c.status);
    EXPECT_THROW(DiskTrackOp(fresh.pc, cx.geometry, platform::kDiskRead, 0, c.track, c.head,
                             cx.trackBuffer.data(), false),
                 platform::ProgramExit);
    EXPECT_EQ(fresh.pc.console.Transcript(), c.transcript);
  }
}

TEST_F(BiosDiskTest, AQuietWriteToAProtectedDiskette) {
  medium->writeProtected = true;
  Install();
  // Status 3 means write-protected. The quiet flag hands it to the caller instead of ending the
  // program.
  EXPECT_EQ(
      DiskTrackOp(t.pc, d.geometry, platform::kDiskWrite, 0, 0, 0, d.trackBuffer.data(), true), 3);
  EXPECT_EQ(t.pc.console.Transcript(), "");
}

TEST_F(BiosDiskTest, StatusTexts) {
  EXPECT_EQ(DiskStatusText(0x11), "Unknown error occured (17)");
  EXPECT_EQ(DiskStatusText(0xFF), "Sense operation failed");
  EXPECT_EQ(DiskStatusText(0x80), "Drive not ready");
  EXPECT_EQ(DiskStatusText(0x0C), "Bad media type");
  // The whole word is looked up, not just its low byte: 0x180 would otherwise read as 0x80, "Drive
  // not ready".
  EXPECT_EQ(DiskStatusText(0x180), "Unknown error occured (384)");
}

TEST_F(BiosDiskTest, PatchTwiceRestoreOnce) {
  const platform::FarAddress original = t.pc.dos.GetVector(0x1E);
  PatchParameterTable(t.pc, d.parameters);
  // The vector already points to the copy at this point. Saving it again would lose the original
  // address, and no restore could bring it back.
  PatchParameterTable(t.pc, d.parameters);
  EXPECT_EQ(t.pc.dos.GetVector(0x1E), d.parameters.parameterTableCopy.data());
  EXPECT_EQ(d.parameters.savedParameterVector, original);
  RestoreParameterTable(t.pc, d.parameters);
  EXPECT_EQ(t.pc.dos.GetVector(0x1E), original);
  EXPECT_EQ(d.parameters.savedParameterVector, nullptr);
  const size_t resets = Count(platform::kDiskReset);
  // A null saved vector means that nothing is patched, so this call leaves the vector alone and
  // makes no reset.
  RestoreParameterTable(t.pc, d.parameters);
  EXPECT_EQ(t.pc.dos.GetVector(0x1E), original);
  EXPECT_EQ(Count(platform::kDiskReset), resets);
}

TEST_F(BiosDiskTest, ThePatchedTableReadsEighteenSectorsInOneCall) {
  // The table in force covers 15 sectors, so sector 16 is not found and status 4 comes back.
  EXPECT_EQ(DiskTrackOp(t.pc, d.geometry, platform::kDiskRead, 0, 1, 0, d.trackBuffer.data(), true),
            4);
  Install();
  t.pc.bios.calls.clear();
  EXPECT_EQ(DiskTrackOp(t.pc, d.geometry, platform::kDiskRead, 0, 1, 0, d.trackBuffer.data(), true),
            0);
  EXPECT_EQ(Count(platform::kDiskRead), 1u);
  RestoreParameterTable(t.pc, d.parameters);
  // Byte 4 holds the last sector number of a track. It still reads 15 because the patch changed a
  // copy and not the original table.
  EXPECT_EQ(t.pc.dos.GetVector(0x1E)[4], 15);
}

TEST_F(BiosDiskTest, OldMachinesAreNotAskedForDriveOrFormatType) {
  t.pc.bios.modelByte = 0xFE;
  EXPECT_EQ(BiosGetModelByte(t.pc), 0xFE);
  // For this model the answer is a fixed 1 and setting a format type does nothing; the counts of
  // zero below show that the BIOS is not called for either.
  EXPECT_EQ(BiosGetDriveType(t.pc, 0), 1);
  BiosSetFormatType(t.pc, 0, 3);
  EXPECT_EQ(Count(platform::kDiskParameters), 0u);
  EXPECT_EQ(Count(platform::kDiskSetFormatType), 0u);
  t.pc.bios.modelByte = 0xFC;
  EXPECT_EQ(BiosGetDriveType(t.pc, 0), platform::k1440);
  BiosSetFormatType(t.pc, 0, 3);
  EXPECT_EQ(FormatTypesSet(t.pc.bios), std::vector<uint8_t>{3});
}

TEST_F(BiosDiskTest, RemovableQuery) {
  // One return value carries both answer and error: 0 is removable, 1 is fixed, and 15 is the DOS
  // error for an invalid drive. Drives count from 0, so 2 is C:.
  EXPECT_EQ(DosQueryRemovable(t.pc, 0), 0);
  EXPECT_EQ(DosQueryRemovable(t.pc, 2), 1);
  EXPECT_EQ(DosQueryRemovable(t.pc, 7), 15);
}

}  // namespace
}  // namespace mirrox
