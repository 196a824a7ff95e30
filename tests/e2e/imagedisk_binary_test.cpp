// The built mirrox on ImageDisk files, with libdsk's dsktrans and dskid as the
// outside judges of what it reads and writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/archive_run.h"
#include "host/archives/imagedisk.h"
#include "store/damage.h"
#include "support/imagedisk_files.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using host::disk::Image;
using host::disk::SectorState;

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
      {"unavailable", 5, 0, 3, SectorState::kNotFound, "Sector not found (Cylinder: 5, Head: 0)"},
      {"bad data", 9, 1, 7, SectorState::kBadData, "CRC data error (Cylinder: 9, Head: 1)"},
      {"deleted data", 12, 0, 2, SectorState::kDeleted, "Sector not found (Cylinder: 12, Head: 0)"},
  };
  const std::vector<uint8_t> raw = testing::ReadBytes(MakeFat(kFatFormats[2]));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = testing::ImageDiskOf(raw, 2, 8);
    host::disk::Sector& sector = testing::SectorOf(image, c.cylinder, c.head, c.sector);
    sector.state = c.state;
    if (c.state == SectorState::kNotFound) sector.data.clear();
    testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(image));
    const Result r = Copy(Path("damaged.imd"), Path("copy.imd"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with(")\n\nError: " + std::string(c.error) + "\n")) << r.out;
    EXPECT_EQ(r.err, "mirrox: " + std::string(c.error) +
                         "\nmirrox: try --rescue to read past the damage\n");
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

// Under --rescue a damaged archive is copied with its damage: onto an archive
// that records every sector's state, and onto a raw image with its mapfile,
// each read back by tools of the field as the same damage.
class RescueBinaryTest : public ImageDiskBinaryTest {
 protected:
  static constexpr testing::Damage kDamage[] = {
      {5, 0, 3, SectorState::kNotFound},
      {9, 1, 7, SectorState::kBadData},
      {12, 0, 2, SectorState::kDeleted},
      {13, 1, 4, SectorState::kDeletedBadData},
  };
  // The sectors lost, numbered in image order, as ddrescuelog lists them.
  static constexpr const char* kLostBlocks = "92\n177\n246\n";

  void SetUp() override {
    original = testing::ReadBytes(MakeFat(kFatFormats[3]));
    testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(testing::Damaged(
                                                 testing::ImageDiskOf(original, 2, 9), kDamage)));
  }
  Result Rescue(const std::string& options, const std::string& target) {
    return Run("--rescue=1 " + options + " --drive A=damaged.imd --drive B='" + target +
               "' --batch A: B: /S");
  }
  static std::vector<uint8_t> Sector(const std::vector<uint8_t>& image, size_t index) {
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(index * 512);
    return {at, at + 512};
  }

  std::vector<uint8_t> original;
};

TEST_F(RescueBinaryTest, OntoAnArchiveThatRecordsEachSectorsState) {
  const Result r = Rescue("", Path("copy.imd"));
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  // The screen goes to a file, so the reason reaches standard error too.
  EXPECT_TRUE(r.err.ends_with("\nmirrox: sectors stayed lost: the copy keeps the damage\n"))
      << r.err;
  EXPECT_NE(r.out.find(" - Track 5, Head 0: sector 3 lost (Sector not found)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Head 0, sector  3 .....-..................................\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n717 of 720 sectors recovered (99 %), 1 reading\n"), std::string::npos);
  host::disk::Image copy = *host::imagedisk::Parse(testing::ReadBytes(Path("copy.imd")));
  host::disk::Image damaged = *host::imagedisk::Parse(testing::ReadBytes(Path("damaged.imd")));
  for (const testing::Damage& d : kDamage) {
    SCOPED_TRACE(std::to_string(d.cylinder) + "/" + std::to_string(d.head) + "/" +
                 std::to_string(d.id));
    const auto& kept = testing::SectorOf(copy, d.cylinder, d.head, d.id);
    EXPECT_EQ(kept.state, d.state);
    EXPECT_EQ(kept.data, testing::SectorOf(damaged, d.cylinder, d.head, d.id).data);
  }
  // MAME's floptool reads every sector but the unavailable one, which it fills
  // with zeros; bad data comes back as it was kept.
  ASSERT_EQ(Shell("timeout 60 floptool flopconvert imd pc '" + Path("copy.imd") + "' '" +
                  Path("floptool.img") + "'"),
            0);
  std::vector<uint8_t> expected = original;
  std::fill_n(expected.begin() + 92 * 512, 512, 0);
  expected[177 * 512 + 100] ^= 0x08;
  expected[246 * 512 + 100] ^= 0x08;
  EXPECT_EQ(testing::ReadBytes(Path("floptool.img")), expected);
  // libdsk stops at the sector with no data: cylinder 5 head 0 sector 3,
  // counted from 1 on its screen, with every sector before it as the original.
  const std::string dsktrans = Tool("dsktrans -itype imd -otype raw '" + Path("copy.imd") + "' '" +
                                    Path("libdsk.img") + "'");
  EXPECT_TRUE(dsktrans.starts_with("1:")) << dsktrans;
  EXPECT_NE(dsktrans.find("No data"), std::string::npos) << dsktrans;
  const std::vector<uint8_t> libdsk = testing::ReadBytes(Path("libdsk.img"));
  ASSERT_GE(libdsk.size(), 92u * 512);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 92 * 512, libdsk.begin()));
  // A later run reads the copy as the same damaged diskette.
  const Result again = Run("--rescue=0 --drive A=copy.imd --drive B=again.imd --batch A: B: /S");
  EXPECT_EQ(again.code, 3);
  EXPECT_EQ(testing::ReadBytes(Path("again.imd")).size(),
            testing::ReadBytes(Path("copy.imd")).size());
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(RescueBinaryTest, OntoARawImageWithItsMapfile) {
  const Result r = Rescue("--map copy.map", Path("copy.img"));
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_EQ(r.out.find("not the original"), std::string::npos) << r.out;
  std::vector<uint8_t> expected = original;
  std::copy(kNotFoundFill.begin(), kNotFoundFill.end(), expected.begin() + 92 * 512);
  expected[177 * 512 + 100] ^= 0x08;
  expected[246 * 512 + 100] ^= 0x08;
  EXPECT_EQ(testing::ReadBytes(Path("copy.img")), expected);
  EXPECT_EQ(Sector(expected, 92)[0], 'S');
  // GNU ddrescue's own reader takes the map, and lists the same lost blocks.
  EXPECT_EQ(Tool("ddrescuelog -t '" + Path("copy.map") + "' | grep -q 'bad-sector: *1536 B'"),
            "0:");
  EXPECT_EQ(Tool("ddrescuelog -b512 -l- '" + Path("copy.map") + "'"),
            std::string("0:") + kLostBlocks);
  // Without the damage a map says every block is finished.
  const Result clean = Run("--map clean.map --drive A=copy.img --drive B=clean.img --batch A: B:");
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(Tool("ddrescuelog -b512 -l- '" + Path("clean.map") + "'"), "0:");
  EXPECT_EQ(Tool("ddrescuelog -b512 -l+ '" + Path("clean.map") + "' | wc -l"), "0:720\n");
  EXPECT_TRUE(TmpIsEmpty());
}

// A raw image and its map are a damaged diskette to a later run.
TEST_F(RescueBinaryTest, ARawImageWithItsMapIsADamagedSource) {
  ASSERT_EQ(Rescue("--map copy.map", Path("copy.img")).code, 3);
  const Result r =
      Run("--rescue=0 --source-map copy.img=copy.map --drive A=copy.img "
          "--drive B=again.imd --batch A: B: /S");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find(" - Track 5, Head 0: sector 3 lost (CRC data error)"), std::string::npos)
      << r.out;
  host::disk::Image again = *host::imagedisk::Parse(testing::ReadBytes(Path("again.imd")));
  EXPECT_EQ(testing::SectorOf(again, 5, 0, 3).state, SectorState::kBadData);
  EXPECT_EQ(testing::SectorOf(again, 9, 1, 7).state, SectorState::kBadData);
  EXPECT_EQ(testing::SectorOf(again, 12, 0, 2).state, SectorState::kGood);
  // Without --rescue the map's damage ends the copy as any read error does.
  const Result plain =
      Run("--source-map copy.img=copy.map --drive A=copy.img "
          "--drive B=plain.img --batch A: B:");
  EXPECT_EQ(plain.code, 1);
  EXPECT_NE(plain.out.find("Error: CRC data error (Cylinder: 5, Head: 0)"), std::string::npos);
}

// The oracle: two readings whose damage differs merge to the original, byte
// for byte, whether the readings stand in the source's stack or, in a copy on
// one drive, are named apart from it.
TEST_F(RescueBinaryTest, TwoReadingsMergeToTheOriginal) {
  const testing::Damage other[] = {
      {5, 1, 3, SectorState::kNotFound},
      {9, 1, 8, SectorState::kNotFound},
      {20, 0, 1, SectorState::kBadData},
  };
  testing::WriteBytes(Path("second.imd"), testing::ImageDiskBytes(testing::Damaged(
                                              testing::ImageDiskOf(original, 2, 9), other)));
  testing::WriteBytes(Path("original.img"), original);
  Result r = Run("--rescue=1 --drive A=damaged.imd,second.imd --drive B=copy.img --batch A: B: /S");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nReading 2: 3 of 3 lost sectors recovered\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n720 of 720 sectors recovered (100 %), 2 readings\n"), std::string::npos);
  EXPECT_TRUE(Same(Path("copy.img"), Path("original.img")));
  r = Run("--rescue=1 --drive A=damaged.imd,one.imd --readings A=second.imd --batch A: A: /S");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(Dsktrans(Path("one.imd"), Path("one.img"), "imd", "raw"), 0);
  EXPECT_TRUE(Same(Path("one.img"), Path("original.img")));
  // In a one-drive copy the stack's next image is the target, never a reading.
  r = Run("--rescue=1 --drive A=damaged.imd,target.img --batch A: A: /S");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("717 of 720 sectors recovered (99 %), 1 reading"), std::string::npos);
  EXPECT_EQ(testing::ReadBytes(Path("target.img")).size(), original.size());
  EXPECT_TRUE(TmpIsEmpty());
}

// Under /C the source is compared with what the reading in its drive gave:
// the second reading's own damage, which the first reading read good, fails
// nothing, and the screen says what was left out.
TEST_F(RescueBinaryTest, ACompareOfTwoReadingsFailsNothingTheMergeMended) {
  const testing::Damage other[] = {
      {5, 1, 3, SectorState::kNotFound},
      {9, 1, 8, SectorState::kNotFound},
      {20, 0, 1, SectorState::kBadData},
  };
  testing::WriteBytes(Path("second.imd"), testing::ImageDiskBytes(testing::Damaged(
                                              testing::ImageDiskOf(original, 2, 9), other)));
  testing::WriteBytes(Path("original.img"), original);
  const Result r =
      Run("--rescue=1 --drive A=damaged.imd,second.imd --drive B=copy.img --batch A: B: /S /C");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n720 of 720 sectors recovered (100 %), 2 readings\n"
                       "\nComparing this reading's sectors only: 717 from other readings not "
                       "compared\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "mirrox: copied A: damaged.imd -> B: copy.img (360 KB, compared)\n"
            "mirrox: 720 of 720 sectors recovered\n");
  EXPECT_TRUE(Same(Path("copy.img"), Path("original.img")));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(RescueBinaryTest, AReadingOfAnotherDisketteIsRefused) {
  std::vector<uint8_t> stranger = original;
  stranger[512 * 5 + 11] ^= 0xFF;  // another root directory
  testing::WriteBytes(Path("stranger.img"), stranger);
  const Result r =
      Run("--rescue=0 --drive A=damaged.imd,stranger.img --drive B=copy.imd --batch A: B: /S");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("\nNot the diskette read before: this reading is not taken\n"),
            std::string::npos)
      << r.out;
  host::disk::Image copy = *host::imagedisk::Parse(testing::ReadBytes(Path("copy.imd")));
  EXPECT_EQ(testing::SectorOf(copy, 5, 0, 3).state, SectorState::kNotFound);
}

TEST_F(RescueBinaryTest, AMapThatDoesNotFitItsImageIsAHostError) {
  testing::WriteBytes(Path("image.img"), original);
  const std::string header = "# Mapfile\n0x00000000     +   1\n";
  const struct {
    const char* name;
    std::string map;
    const char* error;
  } cases[] = {
      {"short", header + "0x00000000  0x00001000  +\n",
       "bad.map: line 4: the blocks end at byte 4096, the image at 368640"},
      {"too long", header + "0x00000000  0x00060000  +\n",
       "bad.map: line 3: the block does not lie within the image of 368640 bytes"},
      {"a gap", header + "0x00000000  0x00001000  +\n0x00002000  0x00058000  +\n",
       "bad.map: line 4: the block does not begin where the one before ends"},
      {"a bad status", header + "0x00000000  0x0005A000  x\n",
       "bad.map: line 3: expected a block: position, size and one of ?*/-+"},
      {"no status line", "# nothing\n", "bad.map: line 1: no status line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path("bad.map"), std::ios::binary) << c.map;
    const Result r =
        Run("--rescue --source-map image.img=bad.map --drive A=image.img "
            "--drive B=never.img --batch A: B:");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("mirrox: ") + c.error + "\n");
    EXPECT_FALSE(fs::exists(Path("never.img")));
  }
  const Result overwrite = Run("--map image.img --drive A=image.img --drive B=never.img A: B:");
  EXPECT_EQ(overwrite.code, 2);
  EXPECT_EQ(overwrite.err, "mirrox: --map image.img: a file the drives or a source map hold\n");
}

}  // namespace
}  // namespace mirrox
