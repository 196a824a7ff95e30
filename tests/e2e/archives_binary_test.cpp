// The built mirrox on TeleDisk and HFE files for the seven formats: every
// source (raw, ImageDisk, TeleDisk of both flavours, HFE) onto every target
// (raw, ImageDisk, HFE), with dsktrans and floptool proving the files that go
// in and judging the files that come out; damage and malformed files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "e2e/archive_run.h"
#include "host/archives/hfe.h"
#include "host/archives/imagedisk.h"
#include "host/archives/teledisk.h"
#include "platform/formats.h"
#include "store/damage.h"
#include "support/hfe_files.h"
#include "support/imagedisk_files.h"
#include "support/teledisk_files.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
namespace td = testing::teledisk;

class ArchivePairings : public ArchiveBinaryTest, public ::testing::WithParamInterface<FatFormat> {
 protected:
  const FatFormat& format = GetParam();
  const platform::DisketteFormat& row = *platform::FormatOfBytes(format.kiloBytes * 1024u);

  // The raw image an HFE file holds, by the program's own reader.
  std::vector<uint8_t> RawOfHfe(const std::string& path) {
    const host::Result<host::disk::Image> parsed = host::hfe::Parse(testing::ReadBytes(path));
    EXPECT_TRUE(parsed) << parsed.Reason();
    std::vector<uint8_t> raw;
    if (!parsed) return raw;
    for (const host::disk::Track& track : parsed->tracks) {
      for (const host::disk::Sector& sector : track.sectors) {
        raw.insert(raw.end(), sector.data.begin(), sector.data.end());
      }
    }
    return raw;
  }
  // floptool converts an HFE file back to `raw` where it can: 40-track files
  // only with their track table run on to 80 entries, and a 1.2 MB file at
  // 360 rpm takes it minutes, so that one is left to the program's reader.
  void ExpectFloptoolReads(const std::string& hfe, const std::string& raw) {
    EXPECT_TRUE(FloptoolIdentifies(hfe, "hfe"));
    if (row.kiloBytes == 1200) return;
    std::string file = hfe;
    if (format.cylinders <= 42) {
      file = Path("padded.hfe");
      testing::WriteBytes(file, testing::hfe::PaddedTracks(testing::ReadBytes(hfe), 80));
    }
    ASSERT_EQ(Floptool(file, Path("floptool.img"), "hfe"), 0);
    EXPECT_EQ(Shell("cmp -n " + std::to_string(row.Bytes()) + " '" + raw + "' '" +
                    Path("floptool.img") + "'"),
              0);
    fs::remove(Path("floptool.img"));
  }
};

TEST_P(ArchivePairings, EverySourceOntoEveryTarget) {
  // Enough noise that the advanced TeleDisk file's Huffman tree is rebuilt.
  const std::string raw = MakeFat(format, row.Bytes() / 3);
  const std::vector<uint8_t> raw_bytes = testing::ReadBytes(raw);

  // The sources, each proven by an outside reader before the program reads it.
  ASSERT_EQ(Dsktrans(raw, Path("libdsk.imd"), "raw", "imd"), 0);
  ASSERT_EQ(Dsktrans(raw, Path("libdsk.td0"), "raw", "tele"), 0);
  td::File teledisk =
      td::FileOf(raw_bytes, format.heads, format.sectors, row.dataRateKbps >= 500 ? 2 : 0);
  teledisk.advanced = true;
  EXPECT_GT(td::Pack(td::Body(teledisk)).symbols, 32768u);
  testing::WriteBytes(Path("packed.td0"), td::Write(teledisk));
  ASSERT_EQ(Dsktrans(Path("packed.td0"), Path("libdsk_packed.img"), "tele", "raw"), 0);
  EXPECT_TRUE(Same(raw, Path("libdsk_packed.img")));
  ASSERT_EQ(Floptool(Path("packed.td0"), Path("floptool_packed.img"), "td0"), 0);
  EXPECT_TRUE(Same(raw, Path("floptool_packed.img")));
  const host::hfe::Timing own = {platform::DataRateIn(row, platform::OwnDriveOf(row).type),
                                 platform::RpmIn(row, platform::OwnDriveOf(row).type),
                                 row.gapFormat};
  testing::WriteBytes(Path("emulator.hfe"), testing::hfe::HfeOf(testing::hfe::DiskOf(
                                                raw_bytes, format.heads, format.sectors, own.kbps,
                                                own.rpm, own.gapAfterData)));
  ExpectFloptoolReads(Path("emulator.hfe"), raw);

  const char* sources[] = {"fat.img", "libdsk.imd", "libdsk.td0", "packed.td0", "emulator.hfe"};
  fs::rename(raw, Path("fat.img"));
  std::string reference_hfe;
  for (const char* source : sources) {
    for (const char* target : {"copy.img", "copy.imd", "copy.hfe"}) {
      SCOPED_TRACE(std::string(source) + " onto " + target);
      const Result r = Copy(Path(source), Path(target));
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      const std::string copy = Path(target);
      if (std::string(target) == "copy.img") {
        EXPECT_TRUE(Same(Path("fat.img"), copy));
      } else if (std::string(target) == "copy.imd") {
        ASSERT_EQ(Dsktrans(copy, Path("back.img"), "imd", "raw"), 0);
        EXPECT_TRUE(Same(Path("fat.img"), Path("back.img")));
        EXPECT_TRUE(FloptoolIdentifies(copy, "imd"));
      } else if (reference_hfe.empty()) {
        // The first HFE file is judged by floptool; the others must be the same file.
        reference_hfe = Path("reference.hfe");
        fs::copy_file(copy, reference_hfe);
        ExpectFloptoolReads(copy, Path("fat.img"));
        EXPECT_EQ(RawOfHfe(copy), raw_bytes);
      } else {
        EXPECT_TRUE(Same(reference_hfe, copy));
      }
      fs::remove(copy);
    }
  }
  EXPECT_TRUE(TmpIsEmpty());
}

// The seven formats of the PC's own BIOS generation.
INSTANTIATE_TEST_SUITE_P(Formats, ArchivePairings,
                         ::testing::ValuesIn(std::begin(kFatFormats), std::begin(kFatFormats) + 7),
                         [](const ::testing::TestParamInfo<FatFormat>& info) {
                           return std::to_string(info.param.kiloBytes) + "KB";
                         });

using ArchiveFilesTest = ArchiveBinaryTest;

TEST_F(ArchiveFilesTest, A360KbHfeInA12MbDriveTurnsAt360Rpm) {
  const std::string raw = MakeFat(kFatFormats[3]);
  const Result r =
      Run("--drive A='" + raw + "' --drive B=copy.hfe --drive-type B=1200 --batch A: B:");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> hfe = testing::ReadBytes(Path("copy.hfe"));
  EXPECT_EQ(hfe[12] | hfe[13] << 8, 300);
  EXPECT_EQ(hfe[14] | hfe[15] << 8, 360);
  EXPECT_EQ(hfe[16], 0x00) << "IBM PC DD";
  testing::WriteBytes(Path("padded.hfe"), testing::hfe::PaddedTracks(hfe, 80));
  ASSERT_EQ(Floptool(Path("padded.hfe"), Path("back.img"), "hfe"), 0);
  EXPECT_EQ(Shell("cmp -n 368640 '" + raw + "' '" + Path("back.img") + "'"), 0);
}

// A DMF diskette's 21-sector tracks fit an HFE file, and come back whole; a
// 2.88 MB diskette's 1 Mbit/s tracks would pass version 1's 16-bit track
// length, so the first one is refused and no file is made.
TEST_F(ArchiveFilesTest, AnHfeFileHoldsDmfButNot288Mb) {
  const std::string dmf = MakeFat(kFatFormats[7]);
  ASSERT_EQ(Copy(dmf, Path("dmf.hfe")).code, 0);
  const Result back = Copy(Path("dmf.hfe"), Path("back.img"));
  ASSERT_EQ(back.code, 0) << back.out;
  EXPECT_TRUE(Same(dmf, Path("back.img")));

  const Result r = Copy(MakeFat(kFatFormats[9]), Path("ed.hfe"), 2880);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.ends_with("\nError: Address mark not found (Cylinder: 0, Head: 0)\n")) << r.out;
  EXPECT_EQ(r.err, "mirrox: B: " + Path("ed.hfe") +
                       ": a 1000 kbit/s track cannot be kept in an HFE file (at most 500 "
                       "kbit/s)\nmirrox: Address mark not found (Cylinder: 0, Head: 0)\n");
  EXPECT_FALSE(fs::exists(Path("ed.hfe")));
}

TEST_F(ArchiveFilesTest, DamageInATeleDiskOrHfeSourceEndsTheCopyWithTheBiosText) {
  const std::vector<uint8_t> raw = testing::ReadBytes(MakeFat(kFatFormats[2]));
  struct Case {
    const char* name;
    uint8_t cylinder, head, sector;
    uint8_t flags;  // as TeleDisk gives them
    const char* error;
    const char* libdsk;  // what dsktrans makes of the TeleDisk file; empty: no complaint
  } cases[] = {
      {"ID without data", 5, 0, 3, host::teledisk::kIdWithoutData,
       "Sector not found (Cylinder: 5, Head: 0)", "Reading: No data."},
      {"bad data", 9, 1, 7, host::teledisk::kCrcError, "CRC data error (Cylinder: 9, Head: 1)",
       "Reading: Data error."},
      {"deleted data", 12, 0, 2, host::teledisk::kDeletedData,
       "Sector not found (Cylinder: 12, Head: 0)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    td::File teledisk = td::FileOf(raw, 2, 8);
    td::SectorRecord& record = teledisk.tracks[c.cylinder * 2 + c.head].sectors[c.sector - 1];
    record.flags = c.flags;
    if (c.flags == host::teledisk::kIdWithoutData) record.data.clear();
    testing::WriteBytes(Path("damaged.td0"), td::Write(teledisk));
    // The outside readers take the fixture as a TeleDisk file: libdsk sees
    // the damage as a drive would; floptool passes over TeleDisk's flags.
    const std::string libdsk = "dsktrans -itype tele -otype raw '" + Path("damaged.td0") + "' '" +
                               Path("libdsk.img") + "' 2>&1 | tr '\\r' '\\n' | grep -qx '";
    if (*c.libdsk) {
      EXPECT_EQ(Shell(libdsk + c.libdsk + "'"), 0);
    } else {
      EXPECT_EQ(Dsktrans(Path("damaged.td0"), Path("libdsk.img"), "tele", "raw"), 0);
    }
    EXPECT_EQ(Floptool(Path("damaged.td0"), Path("floptool.img"), "td0"), 0);
    testing::hfe::HfeDisk disk = testing::hfe::DiskOf(raw, 2, 8, 250, 300, 0x50);
    testing::hfe::MfmSector& sector = disk.tracks[c.cylinder * 2 + c.head][c.sector - 1];
    sector.hasData = c.flags != host::teledisk::kIdWithoutData;
    sector.dataCrcGood = c.flags != host::teledisk::kCrcError;
    if (c.flags == host::teledisk::kDeletedData) sector.mark = 0xF8;
    testing::WriteBytes(Path("damaged.hfe"), testing::hfe::HfeOf(disk));
    for (const char* source : {"damaged.td0", "damaged.hfe"}) {
      SCOPED_TRACE(source);
      const Result r = Copy(Path(source), Path("copy.hfe"));
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.out.ends_with(")\n\nError: " + std::string(c.error) + "\n")) << r.out;
      // The screen goes to a file, so the reason reaches standard error too,
      // and what reads past the damage.
      EXPECT_EQ(r.err, "mirrox: " + std::string(c.error) +
                           "\nmirrox: try --rescue to read past the damage\n");
      EXPECT_FALSE(fs::exists(Path("copy.hfe")));
    }
  }
  EXPECT_TRUE(TmpIsEmpty());
}

// Under --rescue a TeleDisk or HFE source's damage goes to the targets as an
// ImageDisk source's does: an archive records each sector's state, a raw
// image keeps the bytes read and its map names the sectors lost.
TEST_F(ArchiveFilesTest, UnderRescueADamagedTeleDiskOrHfeSourceKeepsItsDamage) {
  const std::vector<uint8_t> raw = testing::ReadBytes(MakeFat(kFatFormats[3]));
  struct Damage {
    uint8_t cylinder, head, sector;
    uint8_t flags;  // as TeleDisk gives them
    host::disk::SectorState state;
    size_t index;  // in image order
  } damage[] = {
      {5, 0, 3, host::teledisk::kIdWithoutData, host::disk::SectorState::kNotFound, 92},
      {9, 1, 7, host::teledisk::kCrcError, host::disk::SectorState::kBadData, 177},
      {12, 0, 2, host::teledisk::kDeletedData, host::disk::SectorState::kDeleted, 217},
  };
  // Bad data comes with bytes that are not the original's.
  std::vector<uint8_t> misread = raw;
  misread[177 * 512 + 100] ^= 0x08;
  td::File teledisk = td::FileOf(misread, 2, 9);
  testing::hfe::HfeDisk disk = testing::hfe::DiskOf(misread, 2, 9, 250, 300, 0x50);
  for (const Damage& d : damage) {
    td::SectorRecord& record = teledisk.tracks[d.cylinder * 2 + d.head].sectors[d.sector - 1];
    record.flags = d.flags;
    if (d.flags == host::teledisk::kIdWithoutData) record.data.clear();
    testing::hfe::MfmSector& sector = disk.tracks[d.cylinder * 2 + d.head][d.sector - 1];
    sector.hasData = d.flags != host::teledisk::kIdWithoutData;
    sector.dataCrcGood = d.flags != host::teledisk::kCrcError;
    if (d.flags == host::teledisk::kDeletedData) sector.mark = 0xF8;
  }
  testing::WriteBytes(Path("damaged.td0"), td::Write(teledisk));
  testing::WriteBytes(Path("damaged.hfe"), testing::hfe::HfeOf(disk));
  for (const char* source : {"damaged.td0", "damaged.hfe"}) {
    SCOPED_TRACE(source);
    const std::string drives = " --drive A=" + std::string(source);
    Result r = Run("--rescue=1" + drives + " --drive B=copy.imd --batch A: B: /S");
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("\n718 of 720 sectors recovered (99 %), 1 reading\n"), std::string::npos)
        << r.out;
    host::disk::Image copy = *host::imagedisk::Parse(testing::ReadBytes(Path("copy.imd")));
    for (const Damage& d : damage) {
      SCOPED_TRACE(d.index);
      const host::disk::Sector& kept = testing::SectorOf(copy, d.cylinder, d.head, d.sector);
      EXPECT_EQ(kept.state, d.state);
      if (d.state != host::disk::SectorState::kNotFound) {
        const auto at = misread.begin() + static_cast<std::ptrdiff_t>(d.index * 512);
        EXPECT_TRUE(std::equal(at, at + 512, kept.data.begin(), kept.data.end()));
      }
    }
    // floptool fills the sector with no data with zeros and gives bad data as
    // it was kept; libdsk stops at the sector with no data.
    ASSERT_EQ(Floptool(Path("copy.imd"), Path("floptool.img"), "imd"), 0);
    std::vector<uint8_t> expected = misread;
    std::fill_n(expected.begin() + 92 * 512, 512, 0);
    EXPECT_EQ(testing::ReadBytes(Path("floptool.img")), expected);
    const std::string dsktrans = Tool("dsktrans -itype imd -otype raw '" + Path("copy.imd") +
                                      "' '" + Path("libdsk.img") + "'");
    EXPECT_TRUE(dsktrans.starts_with("1:")) << dsktrans;
    EXPECT_NE(dsktrans.find("No data"), std::string::npos) << dsktrans;
    const std::vector<uint8_t> libdsk = testing::ReadBytes(Path("libdsk.img"));
    ASSERT_GE(libdsk.size(), 92u * 512);
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 92 * 512, libdsk.begin()));

    r = Run("--rescue=1 --map copy.map" + drives + " --drive B=copy.img --batch A: B: /S");
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    expected = misread;
    std::copy(kNotFoundFill.begin(), kNotFoundFill.end(), expected.begin() + 92 * 512);
    EXPECT_EQ(testing::ReadBytes(Path("copy.img")), expected);
    EXPECT_EQ(Tool("ddrescuelog -b512 -l- '" + Path("copy.map") + "'"), "0:92\n177\n");
    for (const char* made : {"copy.imd", "floptool.img", "libdsk.img", "copy.img", "copy.map"}) {
      fs::remove(Path(made));
    }
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ArchiveFilesTest, ATeleDiskTrackTheDriveCannotReadHasNoAddressMarks) {
  const std::vector<uint8_t> raw = testing::ReadBytes(MakeFat(kFatFormats[3]));
  struct Case {
    const char* name;
    uint8_t rate;  // the header's data rate byte
    bool fmTrack;
    const char* error;
  } cases[] = {
      {"an FM track", 0, true, "Address mark not found (Cylinder: 7, Head: 0)"},
      {"an old file's FM flag", 0x80, false, "Address mark not found (Cylinder: 0, Head: 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    td::File teledisk = td::FileOf(raw, 2, 9, c.rate);
    teledisk.tracks[14].fm = c.fmTrack;
    testing::WriteBytes(Path("fm.td0"), td::Write(teledisk));
    const Result r = Copy(Path("fm.td0"), Path("copy.img"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("\nError: " + std::string(c.error) + "\n")) << r.out;
    EXPECT_FALSE(fs::exists(Path("copy.img")));
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ArchiveFilesTest, AMalformedOrUnsupportedFileIsRefusedWithOneLine) {
  const std::vector<uint8_t> raw = testing::ReadBytes(MakeFat(kFatFormats[0]));
  std::vector<uint8_t> bad_sector = td::Write(td::FileOf(raw, 1, 8));
  bad_sector[12 + 4 + 3] = 9;  // the first sector's size code
  td::File packed = td::FileOf(raw, 1, 8);
  packed.tracks[0].sectors[0].sizeCode = 9;
  packed.advanced = true;
  std::vector<uint8_t> hfe = testing::hfe::HfeOf(testing::hfe::DiskOf(raw, 1, 8, 250, 300, 0x50));
  hfe.resize(hfe.size() / 2);
  const std::string v3 = "HXCHFEV3", scp = "SCP";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"TeleDisk sector size", bad_sector, "a sector header at byte 16: size code 9 is above 6"},
      {"advanced TeleDisk sector size", td::Write(packed),
       "a sector header at byte 16 of the expanded file: size code 9 is above 6"},
      {"cut HFE file", hfe,
       "cylinder 19 (track list at byte 588) runs past the end of the file: 25088 bytes at byte "
       "477696"},
      {"HFE version 3", {v3.begin(), v3.end()}, "an HFE version 3 file: not supported"},
      {"cut SCP file", {scp.begin(), scp.end()}, "the 16-byte header ends at byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(Path("bad.dsk"), c.bytes);
    const Result r = Run("--drive A=bad.dsk --drive B=new.hfe --batch A: B:");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("mirrox: drive A: bad.dsk: ") + c.reason + "\n");
    EXPECT_FALSE(fs::exists(Path("new.hfe")));
  }
  // A TeleDisk file is not a target.
  const Result r = Run("--drive A=fat160.img --drive B=new.td0 --batch A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "mirrox: drive B: new.td0: TeleDisk files are read, not written: name the copy .imd, "
            ".hfe, .scp, .mfi or .img\n");
  EXPECT_TRUE(TmpIsEmpty());
}

}  // namespace
}  // namespace mirrox
