// The built mirrox on ImageDisk files, with libdsk's dsktrans and dskid as the
// outside judges of what it reads and writes.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/archive_run.h"
#include "support/imagedisk_files.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using host::imagedisk::Image;
using host::imagedisk::SectorState;

using ImageDiskBinaryTest = ArchiveBinaryTest;

TEST_F(ImageDiskBinaryTest, EveryFormatAgainstLibdsk) {
  for (const FatFormat& format : kFatFormats) {
    SCOPED_TRACE(std::to_string(format.kiloBytes) + " KB");
    const uint16_t drive = format.kiloBytes == 2880 ? 2880 : 1440;
    const std::string raw = MakeFat(format);
    const std::string archive = Path("libdsk.imd");
    ASSERT_EQ(Dsktrans(raw, archive, "raw", "imd"), 0);
    // An archive written back onto a raw image.
    Result r = Copy(archive, Path("from_archive.img"), drive);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Same(raw, Path("from_archive.img")));
    // A raw image archived by mirrox, read back by libdsk.
    r = Copy(raw, Path("Made.IMD"), drive);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Dsktrans(Path("Made.IMD"), Path("made_back.img"), "imd", "raw"), 0);
    EXPECT_TRUE(Same(raw, Path("made_back.img")));
    const std::string dskid = "dskid '" + Path("Made.IMD") + "' 2>/dev/null | grep -Eq ";
    EXPECT_EQ(Shell(dskid + "'Cylinders: +" + std::to_string(format.cylinders) + "$'"), 0);
    EXPECT_EQ(Shell(dskid + "'Heads: +" + std::to_string(format.heads) + "$'"), 0);
    EXPECT_EQ(Shell(dskid + "'Sectors: +" + std::to_string(format.sectors) + "$'"), 0);
    EXPECT_EQ(Shell(dskid + "'Data rate: +" + format.dataRate + "$'"), 0);
    // MAME's floptool reads up to 80 cylinders of a PC diskette at up to 500 kbit/s.
    if (format.kiloBytes != 2880) {
      ASSERT_EQ(Shell("timeout 60 floptool flopconvert imd pc '" + Path("Made.IMD") + "' '" +
                      Path("floptool.img") + "'"),
                0);
      const std::string first_80 = std::to_string(std::min(format.cylinders, uint8_t{80}) *
                                                  format.heads * format.sectors * 512);
      EXPECT_EQ(Shell("cmp -n " + first_80 + " '" + raw + "' '" + Path("floptool.img") + "'"), 0);
      fs::remove(Path("floptool.img"));
    }
    // An archive duplicated onto a new archive.
    r = Copy(archive, Path("copy.imd"), drive);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Dsktrans(Path("copy.imd"), Path("copy_back.img"), "imd", "raw"), 0);
    EXPECT_TRUE(Same(raw, Path("copy_back.img")));
    for (const char* name : {"libdsk.imd", "from_archive.img", "Made.IMD", "copy.imd"}) {
      fs::remove(Path(name));
    }
  }
  EXPECT_TRUE(TmpIsEmpty());
  EXPECT_EQ(Shell("ls -a '" + work.path().string() + "' | grep -q '^\\.[^.]'"), 1)
      << "a temporary file was left beside a target";
}

TEST_F(ImageDiskBinaryTest, DamageOnALaterTrackEndsTheCopyWithTheBiosText) {
  struct Case {
    const char* name;
    uint8_t cylinder, head, sector;
    SectorState state;
    const char* error;
  } cases[] = {
      {"unavailable", 5, 0, 3, SectorState::kUnavailable,
       "Sector not found (Cylinder: 5, Head: 0)"},
      {"bad data", 9, 1, 7, SectorState::kError, "CRC data error (Cylinder: 9, Head: 1)"},
      {"deleted data", 12, 0, 2, SectorState::kDeleted, "Sector not found (Cylinder: 12, Head: 0)"},
  };
  const std::vector<uint8_t> raw = testing::ReadBytes(MakeFat(kFatFormats[2]));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = testing::ImageDiskOf(raw, 2, 8);
    host::imagedisk::Sector& sector = testing::SectorOf(image, c.cylinder, c.head, c.sector);
    sector.state = c.state;
    if (c.state == SectorState::kUnavailable) sector.data.clear();
    testing::WriteBytes(Path("damaged.imd"), host::imagedisk::Serialise(image));
    const Result r = Copy(Path("damaged.imd"), Path("copy.imd"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with(")\n\nError: " + std::string(c.error) + "\n")) << r.out;
    EXPECT_EQ(r.err, "mirrox: " + std::string(c.error) + "\n");
    EXPECT_FALSE(fs::exists(Path("copy.imd")));
    EXPECT_TRUE(TmpIsEmpty());
  }
}

TEST_F(ImageDiskBinaryTest, AMalformedFileIsRefusedWithOneLine) {
  const std::string header = "IMD 1.18: x\r\n\x1A";  // the first track record at byte 14
  auto file = [&](std::vector<uint8_t> tracks) {
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), tracks.begin(), tracks.end());
    return bytes;
  };
  std::vector<uint8_t> truncated = file({5, 0, 0, 2, 2, 1, 2, 1});
  truncated.resize(truncated.size() + 512 + 100, 0xE5);
  truncated[14 + 8 + 512] = 0x01;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"no end of the comment", {'I', 'M', 'D', ' ', '1'}, "no 1Ah ends the comment"},
      {"a truncated sector record", truncated,
       "track record at byte 14: sector record 2 of 2 ends early"},
      {"a bad mode", file({6, 0, 0, 0, 2}), "track record at byte 14: mode 6 is not 0 to 5"},
      {"a size code above 6", file({5, 0, 0, 1, 7, 1, 2, 0}),
       "track record at byte 14: sector size code 7 is above 6"},
      {"a sector count that overruns", file({5, 0, 0, 200, 2, 1, 2, 3, 4, 5, 6, 7, 8}),
       "track record at byte 14: the sector numbering map ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(Path("bad.imd"), c.bytes);
    Result r = Run("--drive A=bad.imd --drive B=new.imd --batch A: B:");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("mirrox: drive A: bad.imd: ") + c.reason + "\n");
    // Also as a target, whatever its name.
    fs::rename(Path("bad.imd"), Path("bad.img"));
    r = Run("--drive A=new.imd --drive B=bad.img --batch A: B:");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("mirrox: drive B: bad.img: ") + c.reason + "\n");
    EXPECT_FALSE(fs::exists(Path("new.imd")));
    EXPECT_TRUE(TmpIsEmpty());
  }
}

}  // namespace
}  // namespace mirrox
