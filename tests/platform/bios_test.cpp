/*
 * Runs the diskette calls of Bios against media held in memory and checks what comes back: status
 * codes, buffer bytes, recording rates and waits. Control goes from a test through the fixture's
 * helpers into Bios::Diskette, which acts on the medium put in the drive and obeys the parameter
 * table behind an interrupt vector. Byte 4 of that table limits how far a read gets along a track,
 * so many tests replace it before reading. The status, the media and the table persist from call
 * to call, so the order of steps inside a test matters.
 */
#include "platform/bios.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/memory_medium.h"
#include "support/images.h"

namespace mirrox::platform {
namespace {

using testing::FormattedMedium;

// vectors has to stand before bios, since members are built in the order of declaration and the
// constructor hands vectors to bios. Both drives start empty; a test that needs a medium inserts
// one.
class BiosTest : public ::testing::Test {
 protected:
  BiosTest() : bios(vectors) {
    bios.AttachDrive(0, k1440);
    bios.AttachDrive(1, k360);
  }
  // The raw pointer is taken before the move, because owned is null afterwards. Bios owns the
  // medium from then on, and a test uses the borrowed pointer to change or inspect it in the
  // drive.
  MemoryMedium* Insert(uint8_t drive, MemoryMedium medium) {
    auto owned = std::make_unique<MemoryMedium>(std::move(medium));
    MemoryMedium* raw = owned.get();
    bios.Insert(drive, std::move(owned));
    return raw;
  }
  // The program's copy of the table, with byte 4 set, behind vector 1Eh.
  void PatchLastSector(uint8_t last) {
    // The copy lives in the fixture, not in this function, so the address given to the vector
    // stays valid for the later calls of the test.
    table = Bios::kAtParameterTable;
    table[4] = last;
    vectors.Set(Bios::kParameterVector, table.data());
  }
  // Reading starts at sector 1, so count is also the number of the last sector wanted: 9 asks for
  // sectors 1 to 9.
  uint8_t Read(uint8_t drive, uint8_t track, uint8_t head, uint8_t count) {
    return bios.Diskette(kDiskRead, drive, track, head, 1, count, buffer.data());
  }

  InterruptVectors vectors;
  Bios bios;
  std::array<uint8_t, 11> table{};
  std::array<uint8_t, kMaxSectorsPerTrack * 512> buffer{};
};

// The medium has 9 sectors a track. The table allows 18, so the failure at count 10 comes from the
// medium and not from the table.
TEST_F(BiosTest, StatusCodeOfEachSituation) {
  MemoryMedium* medium = Insert(0, FormattedMedium(720));
  PatchLastSector(18);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint8_t function, track, count, expected;
  };
  // The cases share one medium and must run in this order. Write protection stays on once set,
  // which is what the format case meets and the verify case ignores. The injected fault covers one
  // attempt, so the same read succeeds in the next case.
  const std::vector<Case> cases = {
      {"good read", [] {}, kDiskRead, 3, 9, kStatusOk},
      {"sector not on the track", [] {}, kDiskRead, 3, 10, kStatusSectorNotFound},
      {"cylinder out of reach", [] {}, kDiskRead, CylindersOf(k1440), 9, kStatusSeekFailure},
      {"unformatted track", [&] { medium->Unformat(5, 0); }, kDiskRead, 5, 9, kStatusAddressMark},
      {"write protected", [&] { medium->writeProtected = true; }, kDiskWrite, 1, 9,
       kStatusWriteProtected},
      {"format protected", [] {}, kDiskFormat, 1, 9, kStatusWriteProtected},
      {"verify protected is fine", [] {}, kDiskVerify, 1, 9, kStatusOk},
      {"injected fault", [&] { medium->FailNext(2, 0, 1, 0x10); }, kDiskRead, 2, 9, 0x10},
      {"after the fault", [] {}, kDiskRead, 2, 9, kStatusOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    std::array<AddressField, 18> fields{};
    // A format call takes address fields from its buffer where the other calls take sector data.
    // The fields can stay zero here because the format is expected to be refused.
    void* data = c.function == kDiskFormat ? static_cast<void*>(fields.data()) : buffer.data();
    EXPECT_EQ(bios.Diskette(c.function, 0, c.track, 0, 1, c.count, data), c.expected);
    // The status call must repeat the code the call before it returned, for successes as well as
    // failures.
    EXPECT_EQ(bios.Diskette(kDiskStatus, 0, 0, 0, 0, 0, nullptr), c.expected);
  }
  bios.Eject(0);
  EXPECT_EQ(Read(0, 0, 0, 1), kStatusNotReady);
}

// No medium is inserted, so the first read fails and leaves a status other than OK for the reset
// to clear.
TEST_F(BiosTest, ResetClearsTheStatus) {
  EXPECT_EQ(Read(0, 0, 0, 1), kStatusNotReady);
  EXPECT_EQ(bios.Diskette(kDiskStatus, 0, 0, 0, 0, 0, nullptr), kStatusNotReady);
  bios.Diskette(kDiskReset, 0, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(bios.Diskette(kDiskStatus, 0, 0, 0, 0, 0, nullptr), kStatusOk);
}

TEST_F(BiosTest, FaultForSomeAttemptsThenSuccess) {
  MemoryMedium* medium = Insert(0, FormattedMedium(1440));
  // Cylinder 7, head 1 fails for three attempts; the fourth read finds the sector.
  medium->FailNext(7, 1, 3, kStatusSectorNotFound);
  EXPECT_EQ(Read(0, 7, 1, 1), kStatusSectorNotFound);
  EXPECT_EQ(Read(0, 7, 1, 1), kStatusSectorNotFound);
  EXPECT_EQ(Read(0, 7, 1, 1), kStatusSectorNotFound);
  EXPECT_EQ(Read(0, 7, 1, 1), kStatusOk);
}

// A rescue reads one sector without the skip flag: a deleted mark shows in
// the controller's result, a CRC error leaves the bytes, the table still holds.
TEST_F(BiosTest, ASectorReadWithoutSkippingTellsADeletedMark) {
  MemoryMedium* medium = Insert(0, FormattedMedium(1440));
  medium->SetDeletedSector(2, 0, 5);
  medium->SetBadSector(2, 0, 6, kStatusCrcError);
  // The second half of a two-sector stretch of the buffer serves as scratch space for the expected
  // contents of sector 6.
  std::copy_n(medium->SectorData(2, 0, 6), 512, buffer.begin() + 512);
  // Saved in a variable because the loop below wipes the whole buffer.
  const uint8_t bad_byte = buffer[512];
  // The track has 18 sectors, so sector 16 exists; it is the limit of 15 in the table that makes
  // it not found below.
  PatchLastSector(15);
  const struct {
    uint8_t sector, status;
    bool deleted;
  } cases[] = {{4, kStatusOk, false},
               {5, kStatusOk, true},
               {6, kStatusCrcError, false},
               {16, kStatusSectorNotFound, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sector));
    buffer.fill(0);
    EXPECT_EQ(bios.ReadSectorNoSkip(0, 2, 0, c.sector, buffer.data()), c.status);
    EXPECT_EQ(bios.Diskette(kDiskStatus, 0, 0, 0, 0, 0, nullptr), c.status);
    EXPECT_EQ(bios.DeletedMarkSeen(), c.deleted);
  }
  // Sector 6 is read again because the loop ended with sector 16 and a cleared buffer.
  EXPECT_EQ(bios.ReadSectorNoSkip(0, 2, 0, 6, buffer.data()), kStatusCrcError);
  EXPECT_EQ(buffer[0], bad_byte);
  EXPECT_EQ(Read(0, 2, 0, 9), kStatusSectorNotFound);  // the track read skips sector 5
  // Keeping damage depends on the medium: the same call is refused until keepsDamage is set. Drive
  // 1 is refused at the end, as it holds no medium.
  EXPECT_FALSE(bios.KeepDamage(0, 2, 0, 6, SectorOutcome::kBadData));
  medium->keepsDamage = true;
  EXPECT_TRUE(bios.KeepDamage(0, 2, 0, 6, SectorOutcome::kBadData));
  EXPECT_FALSE(bios.KeepDamage(1, 2, 0, 6, SectorOutcome::kBadData));
}

TEST_F(BiosTest, TheMachinesOwnTableStopsAtSectorFifteen) {
  Insert(0, FormattedMedium(1440));
  // Without a patch the vector leads to a table whose byte 4 is 15. On the same 18-sector track a
  // read of 15 works and one of 18 fails, until the patched table raises the limit.
  EXPECT_EQ(vectors.Get(Bios::kParameterVector)[4], 15);
  EXPECT_EQ(Read(0, 1, 0, 15), kStatusOk);
  EXPECT_EQ(Read(0, 1, 0, 18), kStatusSectorNotFound);
  PatchLastSector(18);
  EXPECT_EQ(Read(0, 1, 0, 18), kStatusOk);
}

TEST_F(BiosTest, FormatLaysOutTheAddressFields) {
  MemoryMedium* medium = Insert(1, MemoryMedium{});
  PatchLastSector(9);
  std::array<AddressField, 9> fields{};
  // Each field holds cylinder, head, sector and size code, where code 2 means 128 << 2 = 512
  // bytes. Sectors count from 1 and the array from 0, hence s - 1u.
  for (uint8_t s = 1; s <= 9; ++s) fields[s - 1u] = {0, 0, s, 2};
  // A default MemoryMedium has no formatted track, so even a read within the table's limit finds
  // no address mark until the format below.
  EXPECT_EQ(Read(1, 0, 0, 9), kStatusAddressMark);
  ASSERT_EQ(bios.Diskette(kDiskFormat, 1, 0, 0, 1, 9, fields.data()), kStatusOk);
  EXPECT_EQ(medium->TrackRecording(0, 0).kbps, 250);
  EXPECT_EQ(Read(1, 0, 0, 9), kStatusOk);
  EXPECT_EQ(buffer[0], Bios::kAtParameterTable[8]);  // the fill byte
  EXPECT_EQ(Read(1, 0, 0, 10), kStatusSectorNotFound);
  EXPECT_EQ(medium->SectorData(0, 0, 10), nullptr);
  // A 360 KB drive has 40 cylinders, numbered 0 to 39, so 40 is the first it can't reach.
  EXPECT_EQ(bios.Diskette(kDiskRead, 1, 40, 0, 1, 1, buffer.data()), kStatusSeekFailure);
}

TEST_F(BiosTest, ADriveAnswersAsARealOneForMediaItCannotHold) {
  struct Case {
    const char* what;
    uint8_t driveType;
    uint16_t kiloBytes;   // the medium in the drive
    uint8_t readStatus;   // reading its cylinder 1, head 0
    uint8_t formatCount;  // sectors of a format call
    uint8_t formatStatus;
    uint16_t formatKbps;  // the recording the medium is given
  };
  // A drive that can't handle a medium's density finds no address marks when reading and reports a
  // bad media type when formatting. The 360 KB medium gets 300 kbps in the 1.2 MB drive because
  // that drive turns at 360 rpm instead of 300: 250 * 360 / 300 = 300.
  const Case cases[] = {
      {"1.44 MB medium in a 720 KB drive", k720, 1440, kStatusAddressMark, 18, kStatusBadMediaType,
       0},
      {"1.2 MB medium in a 360 KB drive", k360, 1200, kStatusAddressMark, 15, kStatusBadMediaType,
       0},
      {"720 KB medium in a 720 KB drive", k720, 720, kStatusOk, 9, kStatusOk, 250},
      {"360 KB medium in a 1.2 MB drive", k1200, 360, kStatusOk, 9, kStatusOk, 300},
      {"1.2 MB medium in a 1.2 MB drive", k1200, 1200, kStatusOk, 15, kStatusOk, 500},
      {"1.44 MB medium in a 1.44 MB drive", k1440, 1440, kStatusOk, 18, kStatusOk, 500},
      {"720 KB medium in a 1.44 MB drive", k1440, 720, kStatusOk, 9, kStatusOk, 250},
      {"DMF medium in a 1.44 MB drive", k1440, 1680, kStatusOk, 21, kStatusOk, 500},
      {"DMF medium in a 720 KB drive", k720, 1680, kStatusAddressMark, 21, kStatusBadMediaType, 0},
      {"2.88 MB medium in a 1.44 MB drive", k1440, 2880, kStatusAddressMark, 36,
       kStatusBadMediaType, 0},
      {"2.88 MB medium in a 2.88 MB drive", k2880, 2880, kStatusOk, 36, kStatusOk, 1000},
      {"1.44 MB medium in a 2.88 MB drive", k2880, 1440, kStatusOk, 18, kStatusOk, 500},
      {"DMF medium in a 2.88 MB drive", k2880, 1680, kStatusOk, 21, kStatusOk, 500},
      {"720 KB medium in a 2.88 MB drive", k2880, 720, kStatusOk, 9, kStatusOk, 250},
  };
  // The limit of 18 doesn't hold back the formats of 21 and 36 sectors, which take their count
  // from the call. The reads ask for sector 1 alone.
  PatchLastSector(18);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drive 2 is attached anew for each case with the type under test, and then gets a fresh
    // medium.
    bios.AttachDrive(2, c.driveType);
    MemoryMedium* medium = Insert(2, FormattedMedium(c.kiloBytes));
    EXPECT_EQ(Read(2, 1, 0, 1), c.readStatus);
    std::vector<AddressField> fields;
    for (uint8_t s = 1; s <= c.formatCount; ++s) fields.push_back({1, 0, s, 2});
    EXPECT_EQ(bios.Diskette(kDiskFormat, 2, 1, 0, 1, c.formatCount, fields.data()), c.formatStatus);
    // A refused format has no rate to compare; the 0 in those rows is a filler that isn't checked.
    if (c.formatStatus == kStatusOk) {
      EXPECT_EQ(medium->TrackRecording(1, 0).kbps, c.formatKbps);
    }
  }
}

// A clock that moves only by the waits it is asked for.
struct WaitLog : DriveClock {
  uint64_t NowUs() override { return now_us; }
  // Time moves on by exactly the wait requested, so the test runs without delay and the code under
  // test still sees the clock advance.
  void WaitUs(uint64_t delay_us) override {
    waits_us.push_back(delay_us);
    now_us += delay_us;
  }
  uint64_t now_us = 1'000'000;
  std::vector<uint64_t> waits_us;
};

TEST_F(BiosTest, The1722KbDiskettesCylinders80And81AreWithinA1440KbDrivesReach) {
  // 82 cylinders * 2 heads * 21 sectors * 512 bytes make 1722 KB, so cylinder 81 is the last one
  // and 82 is out of reach.
  Insert(0, FormattedMedium(1722));
  PatchLastSector(21);
  EXPECT_EQ(Read(0, 81, 1, 21), kStatusOk);
  EXPECT_EQ(Read(0, 82, 1, 21), kStatusSeekFailure);
}

TEST_F(BiosTest, RealDriveTimingForImages) {
  Insert(0, FormattedMedium(1440));
  PatchLastSector(18);  // the AT's table: 3 ms a step, 15 ms to settle, 1 s to spin up
  WaitLog clock;
  bios.SetDriveClock(&clock);
  // One turn takes 60 s / 300 = 0.2 s, here in microseconds.
  constexpr uint64_t kTurn = 200'000;  // 300 rpm
  Read(0, 0, 0, 18);
  Read(0, 0, 1, 18);
  Read(0, 5, 0, 18);
  std::array<AddressField, 18> fields{};
  for (uint8_t s = 1; s <= 18; ++s) fields[s - 1u] = {5, 1, s, 2};
  // The head is already at cylinder 5 from the read before, so this format adds no seek time.
  bios.Diskette(kDiskFormat, 0, 5, 1, 1, 18, fields.data());
  clock.now_us += 3'000'000;  // the motor stops after two seconds
  Read(0, 4, 0, 18);
  // Every call makes a single wait that sums its parts. The last read finds the motor stopped and
  // moves one cylinder, from 5 to 4: 1,000,000 + 3,000 + 15,000 + 200,000 = 1,218,000.
  const std::vector<uint64_t> expected = {
      1'000'000 + kTurn,           // the motor starts
      kTurn,                       // the other head: no seek
      5 * 3'000 + 15'000 + kTurn,  // five cylinders, then settle
      2 * kTurn,                   // a format: the index hole, then a turn
      1'000'000 + 3'000 + 15'000 + kTurn,
  };
  EXPECT_EQ(clock.waits_us, expected);
  struct RealDiskette : MemoryMedium {
    bool Physical() const override { return true; }
  };
  bios.AttachDrive(3, k1440);
  bios.Insert(3, std::make_unique<RealDiskette>());
  clock.waits_us.clear();
  Read(3, 7, 0, 18);
  EXPECT_TRUE(clock.waits_us.empty());  // a real drive keeps its own time
  bios.AttachDrive(1, k1200);
  Insert(1, FormattedMedium(1200));
  // Cleared so that the list holds the wait of the next read alone. One turn at 360 rpm is
  // 60,000,000 / 360 = 166,666 microseconds, rounded down.
  clock.waits_us.clear();
  Read(1, 0, 0, 15);
  EXPECT_EQ(clock.waits_us, std::vector<uint64_t>{1'000'000 + 166'666});  // 360 rpm
}

TEST_F(BiosTest, TheCallLogIsKeptOnlyWhenAsked) {
  Read(0, 0, 0, 1);
  EXPECT_TRUE(bios.calls.empty());
  bios.logCalls = true;
  Read(0, 3, 1, 1);
  // The read made before the flag was set isn't added later, so entry 0 is the second read. The
  // assertion guards the indexing that follows.
  ASSERT_EQ(bios.calls.size(), 1u);
  EXPECT_EQ(bios.calls[0].cylinder, 3);
  EXPECT_EQ(bios.calls[0].head, 1);
}

TEST_F(BiosTest, DriveParametersAndModel) {
  uint8_t type = 0;
  EXPECT_EQ(bios.DriveParameters(1, type), kStatusOk);
  EXPECT_EQ(type, k360);
  const uint8_t* table = nullptr;
  uint8_t ah = 0xFF;
  // table is set by the call and is null before it, so a failure has to end the test before
  // table[2] is read. With a different model byte the same call is refused.
  ASSERT_TRUE(bios.SystemConfiguration(table, ah));
  EXPECT_EQ(table[2], Bios::kModelAt);
  bios.modelByte = 0xFE;
  EXPECT_FALSE(bios.SystemConfiguration(table, ah));
  EXPECT_EQ(bios.ModelByteAtFFFE(), 0xFE);
}

}  // namespace
}  // namespace mirrox::platform
