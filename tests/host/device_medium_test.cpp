// The device media on a fake kernel: what the floppy driver and the SCSI
// disk driver answer, turned into controller statuses.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "host/media/block_medium.h"
#include "host/media/floppy_medium.h"
#include "support/fake_kernel.h"
#include "support/images.h"

namespace mirrox::host {

// An answer as a failed expectation shows it (found beside the type).
void PrintTo(const DriverAnswer& answer, std::ostream* out) {
  if (answer.IsMediaError()) {
    *out << "media error";
  } else {
    *out << "status " << int{answer.Status()};
  }
}

namespace {

using testing::FakeKernel;

TEST(DeviceStatus, ErrorsMapToControllerStatuses) {
  constexpr DriverAnswer kMediaError = DriverAnswer::MediaError();
  struct Row {
    int error;
    Transfer transfer;
    bool writable;
    DriverAnswer answer;
  } rows[] = {
      {ENXIO, Transfer::kRead, true, 0x80},       {ENODEV, Transfer::kRead, true, 0x80},
      {ENOMEDIUM, Transfer::kWrite, true, 0x80},  {EBUSY, Transfer::kFormat, true, 0x80},
      {EROFS, Transfer::kWrite, true, 0x03},      {EACCES, Transfer::kWrite, true, 0x03},
      {EACCES, Transfer::kRead, true, 0x80},      {EIO, Transfer::kWrite, false, 0x03},
      {EIO, Transfer::kFormat, false, 0x03},      {EIO, Transfer::kFormat, true, 0x0C},
      {EIO, Transfer::kRead, false, kMediaError}, {EIO, Transfer::kWrite, true, kMediaError},
      {EINVAL, Transfer::kRead, true, 0x01},      {ENOSPC, Transfer::kWrite, true, 0x04},
      {ENOMEM, Transfer::kRead, true, 0x20},      {ENODATA, Transfer::kRead, true, 0x10},
      {ENODATA, Transfer::kWrite, true, 0x10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(strerrorname_np(row.error)) + " transfer " +
                 std::to_string(static_cast<int>(row.transfer)) + " writable " +
                 std::to_string(row.writable));
    EXPECT_EQ(StatusOfError(row.error, row.transfer, row.writable), row.answer);
  }
}

// The pattern of good and bad sectors picks the status. None good means nothing was found on the
// side (0x02). Good sectors followed by bad ones up to the end mean that the side is shorter than
// asked (0x04). A good sector after a bad one, as in + - +, shows that the side goes on past the
// failure, so the data is bad (0x10).
TEST(DeviceStatus, SectorsReadOneByOneTellWhatFailed) {
  struct Row {
    std::vector<bool> good;
    uint8_t status;
  } rows[] = {
      {{true, true, true}, 0x00},   {{false, false, false}, 0x02}, {{true, true, false}, 0x04},
      {{true, false, false}, 0x04}, {{true, false, true}, 0x10},   {{false, true, true}, 0x10},
  };
  for (const Row& row : rows) {
    std::string name;
    for (bool good : row.good) name += good ? '+' : '-';
    SCOPED_TRACE(name);
    EXPECT_EQ(StatusOfSectors(row.good), row.status);
  }
}

// The two numberings agree from 1 to 5; CMOS 6 is folded into type 5, and 0 stays 0, no drive.
TEST(DeviceStatus, TheDriversCmosNumberIsTheBiosDriveType) {
  const std::pair<int8_t, uint8_t> rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},
                                             {5, 5}, {6, 5}, {0, 0}};
  for (const auto& [cmos, type] : rows) {
    SCOPED_TRACE("cmos " + std::to_string(cmos));
    FakeKernel kernel;
    kernel.cmos = cmos;
    EXPECT_EQ(FloppyDriveType(kernel, FakeKernel::kFloppy), type);
  }
  FakeKernel kernel;
  EXPECT_EQ(FloppyDriveType(kernel, "/dev/fd7"), 0);
}

class FloppyMediumTest : public ::testing::Test {
 protected:
  // Puts in a diskette made from a standard image. Inserting over an earlier diskette counts as a
  // disk change, and a different seed gives the image other contents.
  void Insert(uint16_t kilo_bytes, uint16_t kbps, bool writable = true, uint8_t seed = 1) {
    const testing::Format& format = testing::FormatOf(kilo_bytes);
    testing::FakeDiskette diskette = testing::DisketteOf(
        testing::MakeImage(format, "", seed), format.heads, format.sectorsPerTrack, kbps);
    diskette.writable = writable;
    kernel.InsertFloppy(diskette);
  }
  // Drive type 4 is the 1.44 MB drive; tests of other densities pass their own type.
  std::unique_ptr<FloppyMedium> Medium(uint8_t drive_type = 4) {
    return std::make_unique<FloppyMedium>(kernel, FakeKernel::kFloppy, drive_type);
  }
  // The address fields of a standard side: sectors 1 to n in order, each with size code 2, which
  // is 512 bytes (128 << 2).
  static std::vector<platform::AddressField> Fields(uint8_t c, uint8_t h, uint8_t n) {
    std::vector<platform::AddressField> fields;
    for (uint8_t s = 1; s <= n; ++s) fields.push_back({c, h, s, 2});
    return fields;
  }

  FakeKernel kernel;
  // Holds one side of 18 sectors. Tests that read longer sides, such as 21 or 36 sectors, need a
  // buffer of their own.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(18 * 512);
};

TEST_F(FloppyMediumTest, AnEmptyDriveIsNotReady) {
  auto medium = Medium();
  EXPECT_FALSE(medium->WriteProtected());
  EXPECT_EQ(medium->Read(0, 0, 1, 1, buffer.data()), 0x80);
  EXPECT_EQ(medium->Write(0, 0, 1, 9, buffer.data()), 0x80);
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 9), 0xF6, {}), 0x80);
}

TEST_F(FloppyMediumTest, TheFirstOpenAfterAChangeIsTriedAgain) {
  // One failing open costs one wait of 100 ms, and the read still succeeds without the caller
  // seeing the failure.
  kernel.failOpensAfterChange = 1;
  Insert(1440, 500);
  auto medium = Medium();
  EXPECT_EQ(medium->Read(0, 0, 1, 18, buffer.data()), 0);
  // Offset 510 of sector 1 holds the first byte of the boot signature 55 AA, so real data arrived.
  EXPECT_EQ(buffer[510], 0x55);
  EXPECT_EQ(kernel.sleptMs, 100u);
  // Destroying the medium puts its closing calls at the end of the log, where the next lines look
  // for them.
  medium.reset();
  EXPECT_EQ(kernel.calls.end()[-3], "FDCLRPRM");  // the driver finds formats itself again
  EXPECT_EQ(kernel.calls.back(), "close");
}

// A medium belongs to the diskette of its first successful access. After a change it answers 0x06
// to reads and writes alike, even with another diskette of the same format in the drive, so that
// data meant for the old diskette cannot land on the new one.
TEST_F(FloppyMediumTest, ADisketteSwappedOrRemovedAfterTheFirstAccessIsRemoved) {
  for (bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "swapped" : "removed");
    Insert(720, 250);
    auto medium = Medium();
    // This access ties the medium to the diskette; the change has to come after it to be told as a
    // removal.
    ASSERT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), 0);
    if (swap) {
      Insert(720, 250, true, 2);
    } else {
      kernel.EjectFloppy();
    }
    EXPECT_EQ(medium->Read(1, 0, 1, 9, buffer.data()), 0x06);
    EXPECT_EQ(medium->Write(1, 0, 1, 9, buffer.data()), 0x06);
    // The new diskette is a new medium.
    if (swap) {
      EXPECT_EQ(Medium()->Read(1, 0, 1, 9, buffer.data()), 0);
    }
  }
}

TEST_F(FloppyMediumTest, AProtectedDisketteRefusesWritesAndFormats) {
  Insert(1440, 500, false);
  auto medium = Medium();
  EXPECT_TRUE(medium->WriteProtected());
  EXPECT_EQ(medium->Write(0, 0, 1, 18, buffer.data()), 0x03);
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 18), 0xF6, {}), 0x03);
  // Protection stops only what would change the diskette; reading goes on as usual.
  EXPECT_EQ(medium->Read(0, 0, 1, 18, buffer.data()), 0);
}

TEST_F(FloppyMediumTest, AFailedFlushIsToldUnsaved) {
  Insert(1440, 500);
  std::vector<std::string> unsaved;
  auto medium = std::make_unique<FloppyMedium>(
      kernel, FakeKernel::kFloppy, 4, [&](const std::string& line) { unsaved.push_back(line); });
  // The write itself reports success. The loss shows only when the flush calls fsync, so the
  // callback is the way the failure gets out.
  ASSERT_EQ(medium->Write(0, 0, 1, 18, buffer.data()), 0);
  kernel.fsyncError = EIO;
  medium->Flush();
  EXPECT_EQ(unsaved, std::vector<std::string>{std::string(FakeKernel::kFloppy) +
                                              ": not saved: Input/output error"});
}

TEST_F(FloppyMediumTest, ADriveHeldElsewhereIsNotWritten) {
  Insert(1440, 500);
  // The reason for the hold is the kernel's text; the medium puts the device path in front of it
  // and passes the line to its last callback. To the guest the drive looks write protected, 0x03.
  kernel.heldElsewhere = "in use by another program (process 7, mirrox)";
  std::vector<std::string> in_use;
  auto medium =
      std::make_unique<FloppyMedium>(kernel, FakeKernel::kFloppy, 4, nullptr,
                                     [&](const std::string& line) { in_use.push_back(line); });
  EXPECT_EQ(medium->Write(0, 0, 1, 18, buffer.data()), 0x03);
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 18), 0xF6, {}), 0x03);
  EXPECT_EQ(in_use.front(), std::string(FakeKernel::kFloppy) + ": " + kernel.heldElsewhere);
}

// A failed transfer of a side is repeated sector by sector, and the pattern of successes gives the
// status, as StatusOfSectors tells it. With sector 7 of 18 bad, sectors 8 to 18 still read, so the
// answer is 0x10. With only 12 sectors on the side, 13 to 18 all fail, so it is 0x04.
TEST_F(FloppyMediumTest, BadAndMissingSectorsAreToldApartByARereadOneByOne) {
  Insert(1440, 500);
  kernel.floppy->tracks[{2, 1}].crcErrors = {7};
  kernel.floppy->tracks[{3, 0}].sectors.resize(12);
  auto medium = Medium();
  EXPECT_EQ(medium->Read(2, 1, 1, 18, buffer.data()), 0x10);
  EXPECT_EQ(medium->Verify(3, 0, 1, 18), 0x04);
  // Sector 13 alone would look like a side with nothing on it, 0x02. Finding sector 1 shows that
  // the side is formatted and that only the sector is missing.
  EXPECT_EQ(medium->Read(3, 0, 13, 1, buffer.data()), 0x04);  // sector 1 is there
  EXPECT_EQ(medium->Write(3, 0, 1, 18, buffer.data()), 0x04);
  // With the whole track gone no sector answers, which is 0x02 for reads and writes alike.
  kernel.floppy->tracks.erase({4, 0});
  EXPECT_EQ(medium->Read(4, 0, 1, 18, buffer.data()), 0x02);
  EXPECT_EQ(medium->Write(4, 0, 1, 18, buffer.data()), 0x02);
}

// A rescue's sector read: what the driver cannot give, the controller's own
// read command does, with a CRC error's bytes and a deleted mark; the
// driver's retries are few from then on, and as they were once it is over.
TEST_F(FloppyMediumTest, ARescueReadsWhatTheDriverCannotThroughTheController) {
  Insert(1440, 500);
  testing::FakeTrack& track = kernel.floppy->tracks[{2, 1}];
  track.crcErrors = {7, 9};
  track.deleted = {8, 9};
  // Sectors count from 1 and the vector from 0, so index 10 is sector 11.
  track.sectors[10].reset();
  // The controller fails sector 12 without saying why: it gives no bytes.
  track.unexplained = {12};
  // A copy of sector 7 as recorded, compared at the end to show that the rescue changed nothing on
  // the diskette.
  const std::vector<uint8_t> bad_bytes = *track.sectors[6];
  const struct {
    uint8_t sector, status;
    bool deleted, bytes;
  } cases[] = {
      {1, 0x00, false, true}, {7, 0x10, false, true},   {8, 0x00, true, true},
      {9, 0x10, true, true},  {11, 0x04, false, false}, {12, 0x04, false, false},
  };
  {
    auto medium = Medium();
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.sector));
      // The 0xAA fill shows whether the buffer was touched: a sector that gives no bytes must
      // leave it as it was.
      std::vector<uint8_t> sector(512, 0xAA);
      // Starts as the opposite of the expected value, so the check fails unless ReadSector sets
      // the flag.
      bool deleted = !c.deleted;
      EXPECT_EQ(medium->ReadSector(2, 1, c.sector, sector.data(), deleted), c.status);
      EXPECT_EQ(deleted, c.deleted);
      // Sector 11 has no recorded bytes to dereference, so the cases without bytes take sector 1
      // here; its value is then not used.
      const std::vector<uint8_t> recorded = *track.sectors[c.bytes ? c.sector - 1 : 0];
      EXPECT_EQ(sector, c.bytes ? recorded : std::vector<uint8_t>(512, 0xAA));
    }
    EXPECT_EQ(kernel.maxErrors, (std::vector<unsigned>{1, 0, 1, 1, 0}));
    // The retry counts are lowered once for the medium, not again for each sector. The second
    // call, counted below, is the one that puts them back when the medium is destroyed.
    EXPECT_EQ(std::count(kernel.calls.begin(), kernel.calls.end(), "FDSETMAXERRS"), 1);
    // Where the driver refuses raw commands, a bad sector is one not found.
    kernel.rawCommands = false;
    bool deleted = true;
    EXPECT_EQ(medium->ReadSector(2, 1, 7, buffer.data(), deleted), 0x04);
    EXPECT_FALSE(deleted);
  }
  EXPECT_EQ(kernel.maxErrors, (std::vector<unsigned>{12, 3, 8, 4, 2}));
  EXPECT_EQ(std::count(kernel.calls.begin(), kernel.calls.end(), "FDSETMAXERRS"), 2);
  EXPECT_EQ(bad_bytes, *track.sectors[6]);
  // Under --rescue the driver's retries are few from the first transfer on,
  // the whole side's read too; without it they stay the driver's.
  kernel.calls.clear();
  {
    auto plain = Medium();
    EXPECT_EQ(plain->Read(2, 0, 1, 18, buffer.data()), 0);
  }
  EXPECT_EQ(std::count(kernel.calls.begin(), kernel.calls.end(), "FDSETMAXERRS"), 0);
  {
    // The last argument turns on the rescue from the start. The counts are checked while the
    // medium lives and again after its scope ends, because the destructor restores them.
    FloppyMedium rescuing(kernel, FakeKernel::kFloppy, 4, {}, {}, true);
    EXPECT_EQ(rescuing.Read(2, 0, 1, 18, buffer.data()), 0);
    EXPECT_EQ(kernel.maxErrors, (std::vector<unsigned>{1, 0, 1, 1, 0}));
  }
  EXPECT_EQ(kernel.maxErrors, (std::vector<unsigned>{12, 3, 8, 4, 2}));
}

// The same 360 KB diskette reads at 250 kbps in its own drive (type 1) but at 300 in a 1.2 MB
// drive (type 2), which turns at 360 rpm instead of 300: 250 * 360 / 300 = 300. The drive type
// therefore decides which rates are worth trying.
TEST_F(FloppyMediumTest, TheDensityIsFoundFromWhatTheDriveCanRecord) {
  struct Row {
    uint8_t driveType;
    uint16_t kiloBytes;
    uint16_t kbps;
  } rows[] = {{4, 1440, 500}, {4, 720, 250}, {2, 1200, 500}, {2, 360, 300}, {1, 360, 250}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kiloBytes) + " KB in drive type " +
                 std::to_string(row.driveType));
    kernel.cmos = static_cast<int8_t>(row.driveType);
    Insert(row.kiloBytes, row.kbps);
    auto medium = Medium(row.driveType);
    const uint8_t sectors = testing::FormatOf(row.kiloBytes).sectorsPerTrack;
    // Before anything has been read the rate is unknown and reported as 0.
    EXPECT_EQ(medium->TrackRecording(0, 0).kbps, 0);
    EXPECT_EQ(medium->Read(39, 1, 1, sectors, buffer.data()), 0);
    EXPECT_EQ(medium->TrackRecording(39, 1).kbps, row.kbps);
  }
}

// The driver is given the table's row for the side: DMF in a 1.44 MB drive,
// the 1.72 MB diskette's last cylinders, the 2.88 MB diskette only in its drive.
TEST_F(FloppyMediumTest, TheDriversGeometryIsTheRowOfTheTable) {
  // Each row reads one side and formats the other of the same cylinder, then compares the geometry
  // last handed to the driver. The 1722 KB diskette has 82 cylinders of 2 sides of 21 sectors, so
  // cylinder 81 is its last.
  struct Row {
    const char* what;
    uint8_t driveType;
    uint16_t kiloBytes;
    uint16_t kbps;
    uint8_t cylinder;
    unsigned rate, gap, formatGap, stepRate;
  } rows[] = {
      {"1.44 MB", 4, 1440, 500, 79, 0x00, 0x1B, 0x6C, 0xCF},
      {"360 KB in a 1.2 MB drive", 2, 360, 300, 39, 0x01, 0x23, 0x50, 0xDF},
      {"DMF", 4, 1680, 500, 79, 0x00, 0x1C, 0x0C, 0xCF},
      {"1.72 MB, cylinder 81", 4, 1722, 500, 81, 0x00, 0x25, 0x0C, 0xDF},
      {"2.88 MB", 5, 2880, 1000, 79, 0x43, 0x1B, 0x54, 0xAF},
      {"1.44 MB in a 2.88 MB drive", 5, 1440, 500, 79, 0x00, 0x1B, 0x6C, 0xCF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    kernel.cmos = static_cast<int8_t>(row.driveType);
    Insert(row.kiloBytes, row.kbps);
    auto medium = Medium(row.driveType);
    const uint8_t sectors = testing::FormatOf(row.kiloBytes).sectorsPerTrack;
    // Sized by the format: a 2.88 MB side has 36 sectors, twice what the shared buffer holds.
    std::vector<uint8_t> track(size_t{sectors} * 512);
    EXPECT_EQ(medium->Read(row.cylinder, 1, 1, sectors, track.data()), 0);
    EXPECT_EQ(medium->TrackRecording(row.cylinder, 1).kbps, row.kbps);
    EXPECT_EQ(medium->Format(row.cylinder, 0, Fields(row.cylinder, 0, sectors), 0xF6, {}), 0);
    EXPECT_EQ(kernel.floppy->tracks.at({row.cylinder, 0}).kbps, row.kbps);
    EXPECT_EQ(kernel.geometryGap, row.gap);
    EXPECT_EQ(kernel.geometryFormatGap, row.formatGap);
    EXPECT_EQ(kernel.geometryStepRate, row.stepRate);
  }
  // A 1.44 MB drive cannot record at 1000 kbps. Reading finds nothing on the side, 0x02, and
  // formatting is refused as an unsupported media type, 0x0C.
  kernel.cmos = 4;
  Insert(2880, 1000);
  auto medium = Medium(4);
  std::vector<uint8_t> track(36 * 512);
  EXPECT_EQ(medium->Read(0, 0, 1, 36, track.data()), 0x02);
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 36), 0xF6, {1000, true}), 0x0C);
}

TEST_F(FloppyMediumTest, FormattingTakesTheStandardLayoutAndTheFillByte) {
  Insert(1440, 500);
  auto medium = Medium();
  auto odd = Fields(5, 1, 18);
  // Sectors 2, 1, 3 and so on: the right set in the wrong order is refused with 0x01, and so are
  // fields that name head 0 while head 1 is formatted.
  std::swap(odd[0], odd[1]);
  EXPECT_EQ(medium->Format(5, 1, odd, 0xF6, {}), 0x01);
  EXPECT_EQ(medium->Format(5, 1, Fields(5, 0, 18), 0xF6, {}), 0x01);
  // An explicit rate of 250 kbps is used even though the diskette was recorded at 500. With an
  // empty recording, as for cylinder 6, 18 sectors are formatted at 500.
  EXPECT_EQ(medium->Format(5, 1, Fields(5, 1, 9), 0xE5, {250, true}), 0);
  EXPECT_EQ(medium->Read(5, 1, 1, 9, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0xE5);
  EXPECT_EQ(kernel.floppy->tracks.at({5, 1}).kbps, 250);
  EXPECT_EQ(medium->Format(6, 0, Fields(6, 0, 18), 0xF6, {}), 0);
  EXPECT_EQ(kernel.floppy->tracks.at({6, 0}).kbps, 500);
  EXPECT_EQ(medium->Format(7, 0, Fields(7, 0, 9), 0xF6, {250, false}), 0x01);  // FM
}

class BlockMediumTest : public ::testing::Test {
 protected:
  // Lines the medium has for the user end up in told, which the format tests read.
  std::unique_ptr<BlockMedium> Medium() {
    return std::make_unique<BlockMedium>(
        kernel, BlockDevice{FakeKernel::kDisk, FakeKernel::kDiskSysfs,
                            [this](const std::string& line) { told.push_back(line); }});
  }
  // Marks the drive as a USB floppy drive: subclass 04 of the USB mass storage class is UFI. A
  // test that does not call this gets a drive that cannot format.
  void Ufi() {
    kernel.attributes[std::string(FakeKernel::kDiskSysfs) + "/device/../../../bInterfaceSubClass"] =
        "04";
  }
  static std::vector<platform::AddressField> Fields(uint8_t c, uint8_t h, uint8_t n) {
    std::vector<platform::AddressField> fields;
    for (uint8_t s = 1; s <= n; ++s) fields.push_back({c, h, s, 2});
    return fields;
  }

  FakeKernel kernel;
  std::vector<std::string> told;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(18 * 512);
  std::vector<uint8_t> image = testing::MakeImage(testing::FormatOf(1440));
};

TEST_F(BlockMediumTest, RemovableOrFixedComesFromSysfs) {
  const std::string disk = FakeKernel::kDiskSysfs;
  kernel.attributes[disk + "/removable"] = "1";
  EXPECT_TRUE(BlockDeviceRemovable(kernel, disk));
  kernel.attributes[disk + "/removable"] = "0";
  EXPECT_FALSE(BlockDeviceRemovable(kernel, disk));
  // The partition's own directory has no such attribute here, so the answer has to come from one
  // level up.
  kernel.attributes[disk + "/1/../removable"] = "1";  // a partition asks its disk
  EXPECT_TRUE(BlockDeviceRemovable(kernel, disk + "/1"));
}

TEST_F(BlockMediumTest, EmptyProtectedAndBadSectors) {
  auto medium = Medium();
  EXPECT_EQ(medium->Read(0, 0, 1, 18, buffer.data()), 0x80);
  kernel.InsertDisk(image, true);
  // Each insertion gets a new medium, since an existing one may be tied to what it found before.
  medium = Medium();
  EXPECT_TRUE(medium->WriteProtected());
  EXPECT_EQ(medium->Write(0, 0, 1, 18, buffer.data()), 0x03);
  kernel.InsertDisk(image, false);
  // Block = (cylinder * heads + head) * sectors + sector - 1, so (5 * 2 + 1) * 18 + 3 = 201 is
  // cylinder 5, head 1, sector 4. The other side of the cylinder has to read without error.
  kernel.badBlocks = {(5 * 2 + 1) * 18 + 3};
  medium = Medium();
  EXPECT_FALSE(medium->WriteProtected());
  EXPECT_EQ(medium->Read(5, 1, 1, 18, buffer.data()), 0x10);
  EXPECT_EQ(medium->Read(5, 0, 1, 18, buffer.data()), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + 5 * 2 * 18 * 512));
  // Cylinder 80 lies past the last one, 79, so there is no such track (0x02); sector 19 is missing
  // from a track that exists (0x04).
  EXPECT_EQ(medium->Read(80, 0, 1, 18, buffer.data()), 0x02);
  EXPECT_EQ(medium->Read(5, 0, 19, 1, buffer.data()), 0x04);
}

// A rescue asks the drive itself about a block the kernel cannot read: its
// sense code tells bad data from a block that is not there. The kernel fails
// a medium error's read with ENODATA, any other with EIO.
TEST_F(BlockMediumTest, ARescueReadsABadBlockThroughTheDrive) {
  kernel.InsertDisk(image, false);
  const uint32_t bad = (5 * 2 + 1) * 18 + 3;
  kernel.badBlocks = {bad};
  const struct {
    uint8_t key, sense, status;
  } cases[] = {
      {0x03, 0x11, 0x10},
      {0x03, 0x12, 0x02},
      {0x03, 0x13, 0x02},
      {0x03, 0x14, 0x04},
      {0x03, 0x00, 0x04},
      // Aborted command, I/O process terminated: what an emulated drive
      // answers when its image cannot be read.
      {0x0B, 0x00, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.sense));
    kernel.badBlockSenseKey = c.key;
    kernel.badBlockSense = c.sense;
    auto medium = Medium();
    // The read of the whole side is 0x10 whatever the sense code, because the sectors after the
    // bad one read well. Only ReadSector asks the drive and tells the cases apart.
    EXPECT_EQ(medium->Read(5, 1, 1, 18, buffer.data()), 0x10);
    bool deleted = true;
    EXPECT_EQ(medium->ReadSector(5, 1, 4, buffer.data(), deleted), c.status);
    EXPECT_FALSE(deleted);
    // Sector 3 is block 200, which the kernel reads by itself. The last SCSI command checked below
    // is still the one for block 201, so the good sector caused none.
    EXPECT_EQ(medium->ReadSector(5, 1, 3, buffer.data(), deleted), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, image.begin() + (bad - 1) * 512));
    // READ(10): opcode 0x28, the block number in bytes 2 to 5 with the high byte first, and a
    // length of one block in bytes 7 and 8. Block 201 fits in byte 5 alone.
    const std::vector<uint8_t> read10 = {0x28, 0, 0, 0, 0, static_cast<uint8_t>(bad),
                                         0,    0, 1, 0, 0, 0};
    ASSERT_FALSE(kernel.scsiCommands.empty());
    EXPECT_EQ(kernel.scsiCommands.back(), read10);
  }
}

// What the driver holds back reaches the diskette at the flush; a flush that
// fails is what the program wrote lost, and says so.
TEST_F(BlockMediumTest, AFailedFlushIsToldUnsaved) {
  kernel.InsertDisk(image, false);
  std::vector<std::string> unsaved;
  auto block = std::make_unique<BlockMedium>(
      kernel,
      BlockDevice{FakeKernel::kDisk, FakeKernel::kDiskSysfs, {}, [&](const std::string& line) {
                    unsaved.push_back(line);
                  }});
  ASSERT_EQ(block->Write(0, 0, 1, 18, buffer.data()), 0);
  kernel.fsyncError = EIO;
  block->Flush();
  EXPECT_EQ(unsaved, std::vector<std::string>{std::string(FakeKernel::kDisk) +
                                              ": not saved: Input/output error"});
  // Once fsync works again the next flush is silent; the earlier loss is not told a second time.
  kernel.fsyncError = 0;
  unsaved.clear();
  block->Flush();
  EXPECT_TRUE(unsaved.empty());
}

// A drive that another program holds is never written; the run is told why.
TEST_F(BlockMediumTest, ADriveHeldElsewhereIsNotWritten) {
  kernel.InsertDisk(image, false);
  kernel.heldElsewhere = "in use by another program (process 7, mirrox)";
  std::vector<std::string> in_use;
  auto medium = std::make_unique<BlockMedium>(
      kernel,
      BlockDevice{FakeKernel::kDisk, FakeKernel::kDiskSysfs, {}, {}, [&](const std::string& line) {
                    in_use.push_back(line);
                  }});
  // Bytes unlike the image, so that a write that got through would show in the comparison after
  // the read.
  std::vector<uint8_t> other(18 * 512, 0x5A);
  EXPECT_EQ(medium->Write(0, 0, 1, 18, other.data()), 0x03);
  EXPECT_EQ(in_use,
            std::vector<std::string>{std::string(FakeKernel::kDisk) + ": " + kernel.heldElsewhere});
  EXPECT_EQ(medium->Read(0, 0, 1, 18, buffer.data()), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin()));
}

TEST_F(BlockMediumTest, ADisketteChangedAfterTheFirstAccessIsRemoved) {
  kernel.InsertDisk(image, false);
  auto medium = Medium();
  ASSERT_EQ(medium->Read(0, 0, 1, 18, buffer.data()), 0);
  kernel.EjectDisk();
  EXPECT_EQ(medium->Read(1, 0, 1, 18, buffer.data()), 0x06);
  // The same image goes back in, yet the medium stays removed: the change itself counts, not the
  // contents.
  kernel.InsertDisk(image, false);
  EXPECT_EQ(medium->Read(1, 0, 1, 18, buffer.data()), 0x06);
}

TEST_F(BlockMediumTest, OnlyAUfiDriveFormatsAndTheOthersSayWhyOnce) {
  kernel.InsertDisk(image, false);
  auto medium = Medium();
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 18), 0xF6, {}), 0x01);
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 18), 0xF6, {}), 0x01);
  // Both formats fail with 0x01 but the reason is told once, and no command reaches the drive.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "/dev/sdb: cannot format: only a USB floppy drive (UFI) formats; insert a formatted "
            "diskette");
  EXPECT_TRUE(kernel.scsiCommands.empty());
}

// FORMAT UNIT works on one side of one track, so each Format call becomes one command. The list of
// capacities is fetched before the first and kept for the later ones.
TEST_F(BlockMediumTest, AUfiDriveFormatsATrackSideWithFormatUnit) {
  Ufi();
  kernel.InsertDisk(image, false);
  auto medium = Medium();
  ASSERT_EQ(medium->Format(0, 0, Fields(0, 0, 9), 0x4D, {}), 0);
  ASSERT_EQ(medium->Format(7, 1, Fields(7, 1, 9), 0x4D, {}), 0);
  // The drive is asked once what it can format, then formats each side.
  ASSERT_EQ(kernel.scsiCommands.size(), 3u);
  EXPECT_EQ(kernel.scsiCommands[0][0], 0x23);
  // Opcode 0x04 with track number 7 in byte 2; the 12 in byte 8 is the length of the parameter
  // list sent with it.
  EXPECT_EQ(kernel.scsiCommands[2],
            (std::vector<uint8_t>{0x04, 0x17, 7, 0, 0, 0, 0, 0, 12, 0, 0, 0}));
  // 80 cylinders * 2 sides * 9 sectors * 512 bytes = 737280, where the diskette had held 1474560.
  EXPECT_EQ(kernel.disk->size(), 737280u);  // the new layout's capacity, read again
  EXPECT_EQ(medium->Read(7, 1, 1, 9, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0x4D);
  EXPECT_EQ(medium->Read(3, 0, 1, 9, buffer.data()), 0x02);  // not formatted yet
  // Ten sectors a track match no listed capacity, so the call is refused and the line names what
  // the drive does offer.
  EXPECT_EQ(medium->Format(8, 0, Fields(8, 0, 10), 0xF6, {}), 0x01);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "/dev/sdb: cannot format 10 sectors a track: the drive formats only 1440 KB, 1200 KB, "
            "720 KB");
}

TEST_F(BlockMediumTest, AUfiDriveFormatsOnlyTheCapacitiesItLists) {
  struct Case {
    const char* what;
    // Counts of 512-byte blocks: 2880 is 1440 KB, and 3360 / (80 * 2) = 21 sectors a track, which
    // is DMF.
    std::vector<uint32_t> listed;
    uint8_t refused;  // sectors a track the drive does not list
    const char* line;
    uint8_t taken;
    size_t bytes;
  } cases[] = {
      {"a 1.44 MB only drive",
       {2880},
       9,
       "/dev/sdb: cannot format 9 sectors a track: the drive formats only 1440 KB",
       18,
       1474560},
      {"DMF on a common drive",
       {2880, 2400, 1440},
       21,
       "/dev/sdb: cannot format 21 sectors a track: the drive formats only 1440 KB, 1200 KB, "
       "720 KB",
       9,
       737280},
      {"a drive that lists DMF",
       {3360, 2880},
       36,
       "/dev/sdb: cannot format 36 sectors a track: the drive formats only 1680 KB, 1440 KB",
       21,
       1720320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ufi();
    // Cleared for each case, so that the one command counted below is the new medium's question
    // about capacities.
    kernel.scsiCommands.clear();
    told.clear();
    kernel.formatCapacities = c.listed;
    kernel.InsertDisk(image, false);
    auto medium = Medium();
    EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, c.refused), 0xF6, {}), 0x01);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], c.line);
    EXPECT_EQ(kernel.scsiCommands.size(), 1u);  // no FORMAT UNIT
    // A refusal does not spoil the medium: a layout from the list is formatted right afterwards.
    EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, c.taken), 0xF6, {}), 0);
    EXPECT_EQ(kernel.disk->size(), c.bytes);
  }
  told.clear();
  // An empty list refuses even 18 sectors, with a line of its own because there are no capacities
  // to name.
  kernel.formatCapacities.clear();
  EXPECT_EQ(Medium()->Format(0, 0, Fields(0, 0, 18), 0xF6, {}), 0x01);
  EXPECT_EQ(told, std::vector<std::string>{
                      "/dev/sdb: cannot format 18 sectors a track: the drive lists no capacity it "
                      "formats"});
}

}  // namespace
}  // namespace mirrox::host
