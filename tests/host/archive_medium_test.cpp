#include "host/media/archive_medium.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "host/archives/hfe.h"
#include "host/archives/teledisk.h"
#include "platform/bios.h"
#include "support/hfe_files.h"
#include "support/imagedisk_files.h"
#include "support/images.h"
#include "support/teledisk_files.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

namespace fs = std::filesystem;
using disk::Image;
using disk::Sector;
using disk::SectorState;
using disk::Track;
using testing::ReadBytes;
using testing::WriteBytes;

// Differs from the sector values 1 to 9, so a place in the buffer that no sector reached can be
// told from a filled one.
constexpr uint8_t kUntouched = 0xAA;

// Nine sectors on cylinder 3 head 1, every byte of sector n equal to n.
Track NineSectors() {
  Track track{3, 1, {250, true}, {}};
  for (uint8_t s = 1; s <= 9; ++s) {
    track.sectors.push_back({{3, 1, s, 2}, SectorState::kGood, std::vector<uint8_t>(512, s)});
  }
  return track;
}

// Builds the ID list that a format call takes, numbered from 1. The cylinder and head go into the
// IDs only, so they may differ from the track side being formatted. A size code n stands for 128
// << n bytes, so the default 2 is 512.
std::vector<platform::AddressField> Fields(uint8_t cylinder, uint8_t head, uint8_t count,
                                           uint8_t size_code = 2) {
  std::vector<platform::AddressField> fields;
  for (uint8_t s = 1; s <= count; ++s) fields.push_back({cylinder, head, s, size_code});
  return fields;
}

class ImageDiskMediumTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  std::string Archive(const std::string& name, const Image& image) {
    WriteBytes(Path(name), *imagedisk::Serialise(image));
    return Path(name);
  }
  std::unique_ptr<ArchiveMedium> Mount(const std::string& path) {
    return std::make_unique<ArchiveMedium>(path, platform::k1440,
                                           [this](const std::string& p) { failures.push_back(p); });
  }
  static Image Saved(const std::string& path) {
    Result<disk::Image> parsed = imagedisk::Parse(ReadBytes(path));
    EXPECT_TRUE(parsed) << parsed.Reason();
    return parsed ? *parsed : Image{};
  }
  size_t FilesInDirectory() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {}));
  }

  testing::TempDir dir;
  // Holds the reason text of each failed save, in the order reported.
  std::vector<std::string> failures;
};

TEST_F(ImageDiskMediumTest, ClaimsBySignatureOrByANewImdName) {
  // The signature is claimed under any name here, while the name alone is enough only when there
  // is no content to contradict it: the file is missing or empty. The extension's case does not
  // matter, as new.iMd shows. A raw image, a three-byte file and a directory are all refused in
  // spite of their .imd names.
  const std::vector<uint8_t> signature = {'I', 'M', 'D', ' ', '1', 0x1A};
  WriteBytes(Path("archive.img"), signature);
  WriteBytes(Path("raw.imd"), testing::MakeImage(testing::FormatOf(720)));
  WriteBytes(Path("empty.IMD"), {});
  WriteBytes(Path("empty.img"), {});
  WriteBytes(Path("short.imd"), std::vector<uint8_t>{'I', 'M', 'D'});
  fs::create_directory(Path("directory.imd"));
  const struct {
    const char* name;
    bool claimed;
  } cases[] = {
      {"archive.img", true}, {"raw.imd", false}, {"empty.IMD", true},  {"empty.img", false},
      {"new.iMd", true},     {"new.img", false}, {"short.imd", false}, {"directory.imd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArchiveMedium::Claims(Path(c.name)), c.claimed);
  }
  EXPECT_TRUE(ArchiveMedium::Check(Path("archive.img")).Ok());
  EXPECT_TRUE(ArchiveMedium::Check(Path("new.imd")).Ok());
  // The file may be missing, since it may be a target to create, but its directory must exist.
  EXPECT_EQ(ArchiveMedium::Check(Path("no/new.imd")).Reason(), "no such directory");
  // The header ends with the 0x1A at byte 4, so the track record starts at byte 5 and its first
  // byte, the mode, is 9.
  WriteBytes(Path("bad.imd"), std::vector<uint8_t>{'I', 'M', 'D', ' ', 0x1A, 9, 0, 0, 0, 2});
  EXPECT_EQ(ArchiveMedium::Check(Path("bad.imd")).Reason(),
            "track record at byte 5: mode 9 is not 0 to 5");
}

TEST_F(ImageDiskMediumTest, TransfersAnswerAsTheBiosDoes) {
  const struct {
    const char* name;
    std::function<void(Track&)> damage;
    uint8_t status;
    std::vector<uint8_t> delivered;  // the sector in each place of the buffer
  } cases[] = {
      {"whole", [](Track&) {}, 0x00, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"unavailable",
       [](Track& t) {
         t.sectors[3] = {{3, 1, 4, 2}, SectorState::kNotFound, {}};
       },
       0x04,
       {1, 2, 3}},
      {"ID not on the track", [](Track& t) { t.sectors[3].id.record = 44; }, 0x04, {1, 2, 3}},
      {"ID of another cylinder", [](Track& t) { t.sectors[3].id.cylinder = 4; }, 0x04, {1, 2, 3}},
      {"ID of another head", [](Track& t) { t.sectors[3].id.head = 0; }, 0x04, {1, 2, 3}},
      {"bad data",
       [](Track& t) { t.sectors[3].state = SectorState::kBadData; },
       0x10,
       {1, 2, 3, 4}},
      {"deleted data",
       [](Track& t) { t.sectors[3].state = SectorState::kDeleted; },
       0x04,
       {1, 2, 3, 5, 6, 7, 8, 9}},
      {"deleted bad data",
       [](Track& t) { t.sectors[3].state = SectorState::kDeletedBadData; },
       0x04,
       {1, 2, 3, 5, 6, 7, 8, 9}},
      {"sectors in another order",
       [](Track& t) { std::reverse(t.sectors.begin(), t.sectors.end()); },
       0x00,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"1024-byte sectors",
       [](Track& t) {
         for (Sector& s : t.sectors) {
           s.id.sizeCode = 3;
           s.data.resize(1024, s.id.record);
         }
       },
       0x04,
       {}},
      {"no sectors", [](Track& t) { t.sectors.clear(); }, 0x02, {}},
      {"another track side", [](Track& t) { t.head = 0; }, 0x02, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image{"IMD 1.18: test", {NineSectors()}, {}};
    c.damage(image.tracks[0]);
    auto medium = Mount(Archive("damaged.imd", image));
    std::vector<uint8_t> buffer(9 * 512, kUntouched);
    EXPECT_EQ(medium->Read(3, 1, 1, 9, buffer.data()), c.status);
    EXPECT_EQ(medium->Verify(3, 1, 1, 9), c.status);
    for (size_t place = 0; place < 9; ++place) {
      const uint8_t expected = place < c.delivered.size() ? c.delivered[place] : kUntouched;
      EXPECT_EQ(buffer[place * 512], expected) << "place " << place;
      EXPECT_EQ(buffer[place * 512 + 511], expected) << "place " << place;
    }
  }
}

// A rescue's one-sector read does not pass over a deleted-data mark.
TEST_F(ImageDiskMediumTest, ASectorReadAloneTellsItsMark) {
  const struct {
    SectorState state;
    uint8_t status;
    bool deleted;
    uint8_t delivered;
  } cases[] = {
      {SectorState::kGood, 0x00, false, 4},
      {SectorState::kBadData, 0x10, false, 4},
      {SectorState::kDeleted, 0x00, true, 4},
      {SectorState::kDeletedBadData, 0x10, true, 4},
      {SectorState::kNotFound, 0x04, false, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    Image image{"IMD 1.18: test", {NineSectors()}, {}};
    image.tracks[0].sectors[3].state = c.state;
    if (c.state == SectorState::kNotFound) image.tracks[0].sectors[3].data.clear();
    auto medium = Mount(Archive("damaged.imd", image));
    std::vector<uint8_t> buffer(512, kUntouched);
    bool deleted = !c.deleted;
    EXPECT_EQ(medium->ReadSector(3, 1, 4, buffer.data(), deleted), c.status);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(buffer[511], c.delivered);
  }
}

// Each outcome of a rescue becomes the record type that says it, in the file.
TEST_F(ImageDiskMediumTest, AWrittenSectorKeepsItsDamage) {
  const std::string path = Path("copy.imd");
  {
    auto medium = Mount(path);
    const auto fields = Fields(3, 1, 9);
    ASSERT_EQ(medium->Format(3, 1, fields, 0xF6, {250, true}), 0);
    std::vector<uint8_t> data(9 * 512);
    // Bytes that vary, so that no sector is stored compressed.
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>((i / 512 + 1) ^ (i % 2));
    ASSERT_EQ(medium->Write(3, 1, 1, 9, data.data()), 0);
    EXPECT_TRUE(medium->KeepDamage(3, 1, 2, platform::SectorOutcome::kBadData));
    EXPECT_TRUE(medium->KeepDamage(3, 1, 3, platform::SectorOutcome::kDeleted));
    EXPECT_TRUE(medium->KeepDamage(3, 1, 4, platform::SectorOutcome::kDeletedBadData));
    EXPECT_TRUE(medium->KeepDamage(3, 1, 5, platform::SectorOutcome::kNotFound));
    EXPECT_FALSE(medium->KeepDamage(9, 0, 1, platform::SectorOutcome::kBadData));
  }
  const Image saved = Saved(path);
  ASSERT_EQ(saved.tracks.size(), 1u);
  const std::vector<Sector>& sectors = saved.tracks[0].sectors;
  EXPECT_EQ(sectors[0].state, SectorState::kGood);
  EXPECT_EQ(sectors[1].state, SectorState::kBadData);
  EXPECT_EQ(sectors[1].data[0], 2);
  EXPECT_EQ(sectors[2].state, SectorState::kDeleted);
  EXPECT_EQ(sectors[3].state, SectorState::kDeletedBadData);
  EXPECT_EQ(sectors[3].data[0], 4);
  EXPECT_EQ(sectors[4].state, SectorState::kNotFound);
  // The record types in the file: 01h normal, 05h bad, 03h deleted, 07h
  // deleted with a data error, 00h unavailable.
  const std::vector<uint8_t> bytes = ReadBytes(path);
  const auto records =
      static_cast<size_t>(std::find(bytes.begin(), bytes.end(), 0x1A) - bytes.begin()) + 1 + 5 + 9;
  const std::vector<uint8_t> types = {bytes[records],           bytes[records + 513],
                                      bytes[records + 2 * 513], bytes[records + 3 * 513],
                                      bytes[records + 4 * 513], bytes[records + 4 * 513 + 1]};
  EXPECT_EQ(types, (std::vector<uint8_t>{0x01, 0x05, 0x03, 0x07, 0x00, 0x01}));
}

TEST_F(ImageDiskMediumTest, WrittenSectorsAreStoredNormalOrCompressed) {
  Image image{"IMD 1.18: old\r\nold comment\r\n", {NineSectors()}, {}};
  image.tracks[0].sectors[1].state = SectorState::kDeleted;
  image.tracks[0].sectors[2].state = SectorState::kBadData;
  image.tracks[0].sectors[5] = {{3, 1, 6, 2}, SectorState::kNotFound, {}};
  const std::string path = Archive("target.imd", image);
  {
    auto medium = Mount(path);
    std::vector<uint8_t> data(5 * 512, 0x11);
    for (size_t i = 512; i < 1024; ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(medium->Write(3, 1, 1, 5, data.data()), 0);
    EXPECT_EQ(medium->Write(3, 1, 5, 2, data.data()), 0x04) << "the unavailable sector";
    std::vector<uint8_t> buffer(5 * 512);
    EXPECT_EQ(medium->Read(3, 1, 1, 5, buffer.data()), 0);
    EXPECT_EQ(buffer, data);
  }
  const std::vector<uint8_t> bytes = ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^IMD 1\\.18: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n"
                       "Written by mirrox 2\\.00\r\n\x1A")))
      << text.substr(0, 60);
  const Image saved = Saved(path);
  const Track& track = saved.tracks.at(0);
  for (size_t s = 0; s < 5; ++s) EXPECT_EQ(track.sectors[s].state, SectorState::kGood) << s;
  EXPECT_EQ(track.sectors[5].state, SectorState::kNotFound);
  // Sector 1 holds one byte value and is compressed; sector 2 is stored whole.
  const size_t records = text.find('\x1A') + 1 + 5 + 9;
  EXPECT_EQ(bytes.at(records), 0x02);
  EXPECT_EQ(bytes.at(records + 1), 0x11);
  EXPECT_EQ(bytes.at(records + 2), 0x01);
  EXPECT_EQ(FilesInDirectory(), 1u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(ImageDiskMediumTest, FormattingTakesTheRecordingAndTheAddressFields) {
  const std::string path = Path("new.imd");
  {
    auto medium = Mount(path);
    EXPECT_EQ(medium->TrackRecording(0, 0).kbps, 0);
    EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 9), 0xF6, {300, true}), 0);
    EXPECT_EQ(medium->Format(0, 1, Fields(0, 1, 9), 0xF6, {}), 0);
    EXPECT_EQ(medium->Format(1, 0, Fields(1, 0, 15), 0xF6, {}), 0);
    EXPECT_EQ(medium->Format(1, 1, Fields(7, 0, 2, 3), 0xE5, {250, false}), 0);
    const struct {
      uint8_t cylinder, head;
      uint16_t kbps;
      bool mfm;
    } recorded[] = {{0, 0, 300, true}, {0, 1, 250, true}, {1, 0, 500, true}, {1, 1, 250, false}};
    for (const auto& r : recorded) {
      EXPECT_EQ(medium->TrackRecording(r.cylinder, r.head).kbps, r.kbps);
      EXPECT_EQ(medium->TrackRecording(r.cylinder, r.head).mfm, r.mfm);
    }
    std::vector<uint8_t> buffer(15 * 512);
    EXPECT_EQ(medium->Read(1, 0, 1, 15, buffer.data()), 0);
    EXPECT_EQ(buffer[15 * 512 - 1], 0xF6);
    EXPECT_EQ(medium->Read(1, 1, 1, 1, buffer.data()), 0x04) << "its IDs name cylinder 7";
    std::vector<platform::AddressField> mixed = Fields(2, 0, 9);
    mixed[4].sizeCode = 3;
    EXPECT_EQ(medium->Format(2, 0, mixed, 0xF6, {}), 0x02);
    EXPECT_EQ(medium->Format(2, 0, Fields(2, 0, 9, 7), 0xF6, {}), 0x02);
    EXPECT_EQ(medium->Format(2, 0, Fields(2, 0, 9), 0xF6, {1000, true}), 0x02);
    EXPECT_EQ(medium->Format(2, 0, {}, 0xF6, {}), 0x02);
    EXPECT_EQ(fs::file_size(path), 0u)
        << "claimed when it went in, written out only when it leaves the drive";
  }
  const Image saved = Saved(path);
  ASSERT_EQ(saved.tracks.size(), 4u);
  // Modes 4, 5, 3 and 2 in the file.
  EXPECT_EQ(saved.tracks[0].recording, (platform::Recording{300, true}));
  EXPECT_EQ(saved.tracks[1].recording, (platform::Recording{250, true}));
  EXPECT_EQ(saved.tracks[2].recording, (platform::Recording{500, true}));
  const Track& odd = saved.tracks[3];
  EXPECT_EQ(odd.recording, (platform::Recording{250, false}));
  ASSERT_EQ(odd.sectors.size(), 2u);
  EXPECT_EQ(odd.sectors[1].id, (disk::IdField{7, 0, 2, 3}));
  EXPECT_EQ(odd.sectors[1].data, std::vector<uint8_t>(1024, 0xE5));
}

// ImageDisk has no mode for 1 Mbit/s: the 2.88 MB diskette's tracks are kept
// as mode 3, as libdsk keeps them, and read back at the rate of their sectors.
TEST_F(ImageDiskMediumTest, AnExtraDensityTrackIsKeptAsMode3AndReadsBackAsRecorded) {
  const std::string path = Path("ed.imd");
  {
    auto medium = Mount(path);
    EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 36), 0xF6, {1000, true}), 0);
    EXPECT_EQ(medium->Format(0, 1, Fields(0, 1, 36), 0xF6, {}), 0);
    EXPECT_EQ(medium->Format(1, 0, Fields(1, 0, 21), 0xF6, {}), 0);
    EXPECT_EQ(medium->TrackRecording(0, 0).kbps, 1000);
    EXPECT_EQ(medium->TrackRecording(1, 0).kbps, 500);
    // Sectors that would read back slower are not kept at 1 Mbit/s.
    EXPECT_EQ(medium->Format(1, 1, Fields(1, 1, 21), 0xF6, {1000, true}), 0x02);
    EXPECT_EQ(medium->Format(1, 1, Fields(1, 1, 36, 3), 0xF6, {1000, true}), 0x02);
  }
  const Image saved = Saved(path);
  ASSERT_EQ(saved.tracks.size(), 3u);
  // Only a mode 3 track reads back at 1 Mbit/s.
  EXPECT_EQ(saved.tracks[0].recording.kbps, 1000);
  EXPECT_EQ(saved.tracks[1].recording.kbps, 1000);
  EXPECT_EQ(saved.tracks[2].recording, (platform::Recording{500, true}));
  EXPECT_EQ(Mount(path)->TrackRecording(0, 1).kbps, 1000);
}

TEST_F(ImageDiskMediumTest, AnArchiveIsReplacedWholeAndItsFlagsGoWithTheFormattedTracks) {
  Image image = testing::ImageDiskOf(testing::MakeImage(testing::FormatOf(720)), 2, 9);
  testing::SectorOf(image, 0, 1, 4).state = SectorState::kBadData;
  testing::SectorOf(image, 60, 1, 4).state = SectorState::kDeleted;
  const std::string path = Archive("old.imd", image);
  ::chmod(path.c_str(), 0640);
  fs::create_symlink(path, Path("link.imd"));
  struct stat before {};
  ::stat(path.c_str(), &before);
  {
    auto medium = Mount(Path("link.imd"));
    EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 18), 0xF6, {}), 0);
    EXPECT_EQ(medium->Format(0, 1, Fields(0, 1, 18), 0xF6, {}), 0);
  }
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::is_symlink(Path("link.imd")));
  EXPECT_EQ(FilesInDirectory(), 2u);
  const Image saved = Saved(path);
  ASSERT_EQ(saved.tracks.size(), 2u) << "formatting the first side starts a new diskette";
  for (const Track& track : saved.tracks) {
    EXPECT_EQ(track.recording, (platform::Recording{500, true}));
    for (const Sector& sector : track.sectors) EXPECT_EQ(sector.state, SectorState::kGood);
  }
}

TEST_F(ImageDiskMediumTest, ASourceIsOnlyRead) {
  const Image image =
      testing::ImageDiskOf(testing::MakeImage(testing::FormatOf(1440)), 2, 18, {500, true});
  const std::string path = Archive("src.imd", image);
  const std::vector<uint8_t> bytes = ReadBytes(path);
  struct stat before {};
  ::stat(path.c_str(), &before);
  {
    auto medium = Mount(path);
    EXPECT_FALSE(medium->WriteProtected());
    std::vector<uint8_t> buffer(18 * 512);
    for (uint8_t c = 0; c < 80; ++c) {
      for (uint8_t h = 0; h < 2; ++h) ASSERT_EQ(medium->Read(c, h, 1, 18, buffer.data()), 0);
    }
    EXPECT_EQ(medium->TrackRecording(79, 1).kbps, 500);
    EXPECT_EQ(medium->TrackRecording(80, 0).kbps, 0);
  }
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ImageDiskMediumTest, ProtectedByTheOwnersWriteBitOrWhenItNoLongerReads) {
  const Image image = testing::ImageDiskOf(testing::MakeImage(testing::FormatOf(720)), 2, 9);
  const std::string path = Archive("ro.imd", image);
  ::chmod(path.c_str(), 0444);
  platform::InterruptVectors vectors;
  platform::Bios bios(vectors);
  bios.AttachDrive(1, platform::k1440);
  bios.Insert(1, Mount(path));
  std::vector<uint8_t> buffer(9 * 512);
  EXPECT_EQ(bios.Diskette(platform::kDiskRead, 1, 0, 0, 1, 9, buffer.data()), 0);
  EXPECT_EQ(bios.Diskette(platform::kDiskWrite, 1, 0, 0, 1, 9, buffer.data()), 3);
  EXPECT_EQ(bios.Diskette(platform::kDiskFormat, 1, 0, 0, 1, 9, buffer.data()), 3);
  bios.Eject(1);
  // Changed into something else after the check: not ready, and never written over.
  const std::vector<uint8_t> garbage = {'I', 'M', 'D', ' ', 'x'};
  WriteBytes(Path("changed.imd"), garbage);
  auto medium = Mount(Path("changed.imd"));
  EXPECT_TRUE(medium->WriteProtected());
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), platform::kStatusNotReady);
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 9), 0xF6, {}), platform::kStatusNotReady);
  medium.reset();
  EXPECT_EQ(ReadBytes(Path("changed.imd")), garbage);
  EXPECT_EQ(ReadBytes(path), *imagedisk::Serialise(image));
}

// The tab is sensed when the diskette goes in: turning it while the diskette
// is in the drive takes effect at the next insertion, not at the next write.
TEST_F(ImageDiskMediumTest, TheTabIsSensedWhenTheDisketteGoesIn) {
  const Image image = testing::ImageDiskOf(testing::MakeImage(testing::FormatOf(720)), 2, 9);
  std::vector<uint8_t> data(9 * 512, 0x5A);
  // The expected write status follows the mode at insertion in both rows; the later mode counts
  // only for the next mount.
  const struct {
    const char* name;
    mode_t at_insertion;
    mode_t while_in;
    uint8_t write;
  } cases[] = {
      {"writable, then protected", 0644, 0444, platform::kStatusOk},
      {"protected, then writable", 0444, 0644, platform::kStatusWriteProtected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Archive("tab.imd", image);
    ::chmod(path.c_str(), c.at_insertion);
    // A new BIOS and drive for each row keep the first row's diskette state out of the second.
    platform::InterruptVectors vectors;
    platform::Bios bios(vectors);
    bios.AttachDrive(1, platform::k1440);
    bios.Insert(1, Mount(path));
    ::chmod(path.c_str(), c.while_in);
    EXPECT_EQ(bios.Diskette(platform::kDiskWrite, 1, 0, 0, 1, 9, data.data()), c.write);
    bios.Eject(1);
    // Mounting again stands for the next insertion, where the new mode is sensed.
    auto again = Mount(path);
    EXPECT_EQ(again->WriteProtected(), c.while_in == 0444);
    // The first row leaves the file at 0444, which could stop the next row from writing its
    // archive over it.
    fs::remove(path);
  }
}

TEST_F(ImageDiskMediumTest, ASaveThatFailsIsReportedOnceAndLeavesNothing) {
  fs::create_directory(Path("gone"));
  auto medium = Mount(Path("gone/new.imd"));
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0, 9), 0xF6, {}), 0);
  fs::remove_all(Path("gone"));
  medium->Flush();
  medium->Flush();
  EXPECT_EQ(failures,
            std::vector<std::string>{"its name no longer leads to the file that went in"});
  EXPECT_EQ(FilesInDirectory(), 0u);
}

}  // namespace
}  // namespace mirrox::host

namespace mirrox::host {
namespace {

// The same medium on the other archive formats: what claims a path, what a
// check says, a TeleDisk source that is only read, an HFE target saved for
// its drive.
class OtherArchivesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  // Takes a bare name, not a full path as in the ImageDisk fixture, and the drive type, which sets
  // the rate and speed an HFE file is saved with.
  std::unique_ptr<ArchiveMedium> Mount(const std::string& name, uint8_t drive_type) {
    return std::make_unique<ArchiveMedium>(Path(name), drive_type,
                                           [this](const std::string& p) { failures.push_back(p); });
  }
  testing::TempDir dir;
  std::vector<std::string> failures;
};

TEST_F(OtherArchivesTest, ClaimsAndChecksNameWhatTheySee) {
  const std::vector<uint8_t> raw = testing::MakeImage(testing::FormatOf(360));
  testing::teledisk::File teledisk = testing::teledisk::FileOf(raw, 2, 9);
  WriteBytes(Path("normal.img"), testing::teledisk::Write(teledisk));
  teledisk.advanced = true;
  WriteBytes(Path("advanced.bin"), testing::teledisk::Write(teledisk));
  WriteBytes(Path("emulator.img"),
             testing::hfe::HfeOf(testing::hfe::DiskOf(raw, 2, 9, 250, 300, 0x50)));
  const std::string v3 = "HXCHFEV3", scp = "SCP\x18", f86 = "86BF";
  WriteBytes(Path("v3.hfe"), std::vector<uint8_t>(v3.begin(), v3.end()));
  WriteBytes(Path("flux.img"), std::vector<uint8_t>(scp.begin(), scp.end()));
  WriteBytes(Path("box.86f"), std::vector<uint8_t>(f86.begin(), f86.end()));
  WriteBytes(Path("empty.TD0"), {});
  const struct {
    const char* name;
    bool claimed;
    const char* check;
  } cases[] = {
      {"normal.img", true, ""},
      {"advanced.bin", true, ""},
      {"emulator.img", true, ""},
      {"new.HFE", true, ""},
      {"new.td0", true,
       "TeleDisk files are read, not written: name the copy .imd, .hfe, .scp, .mfi or .img"},
      {"empty.TD0", true,
       "TeleDisk files are read, not written: name the copy .imd, .hfe, .scp, .mfi or .img"},
      {"v3.hfe", true, "an HFE version 3 file: not supported"},
      {"flux.img", true, "the 16-byte header ends at byte 4"},
      {"box.86f", true, "an 86F bitstream image: not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArchiveMedium::Claims(Path(c.name)), c.claimed);
    EXPECT_EQ(ArchiveMedium::Check(Path(c.name)).Reason(), c.check);
  }
}

TEST_F(OtherArchivesTest, ATeleDiskFileIsReadAndNeverWritten) {
  const std::vector<uint8_t> raw = testing::MakeImage(testing::FormatOf(360));
  testing::teledisk::File file = testing::teledisk::FileOf(raw, 2, 9);
  // Tracks alternate between the two sides, so track 7 is cylinder 3, head 1 and track 9 is
  // cylinder 4, head 1, the ones read below.
  file.tracks[7].sectors[2].flags = teledisk::kCrcError;
  file.tracks[9].sectors[0].flags = teledisk::kIdWithoutData;
  // A sector that has only its ID carries no data in the file, so the bytes go as well.
  file.tracks[9].sectors[0].data.clear();
  file.advanced = true;
  WriteBytes(Path("source.td0"), testing::teledisk::Write(file));
  const std::vector<uint8_t> before = ReadBytes(Path("source.td0"));
  {
    auto medium = Mount("source.td0", platform::k360);
    EXPECT_TRUE(medium->WriteProtected());
    std::vector<uint8_t> buffer(9 * 512);
    EXPECT_EQ(medium->Read(0, 1, 1, 9, buffer.data()), platform::kStatusOk);
    // Head 1 of cylinder 0 is the second track side in the raw image, 9 * 512 = 4608 bytes in.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), raw.begin() + 9 * 512));
    EXPECT_EQ(medium->Read(3, 1, 1, 9, buffer.data()), platform::kStatusCrcError);
    EXPECT_EQ(medium->Read(4, 1, 1, 9, buffer.data()), platform::kStatusSectorNotFound);
    EXPECT_EQ(medium->TrackRecording(0, 0).kbps, 250);
    // Past the drive's own write-protect check, the file still keeps.
    EXPECT_EQ(medium->Write(0, 0, 1, 1, buffer.data()), platform::kStatusOk);
  }
  EXPECT_EQ(ReadBytes(Path("source.td0")), before);
  EXPECT_EQ(failures, std::vector<std::string>{"TeleDisk files are only read"});
}

TEST_F(OtherArchivesTest, AnHfeFileWhoseHeaderForbidsWritingIsProtected) {
  const std::vector<uint8_t> raw = testing::MakeImage(testing::FormatOf(720));
  std::vector<uint8_t> file = testing::hfe::HfeOf(testing::hfe::DiskOf(raw, 2, 9, 250, 300, 0x50));
  WriteBytes(Path("open.hfe"), file);
  // Byte 20 of the header is the write-allowed flag, and zero forbids writing.
  file[20] = 0x00;
  WriteBytes(Path("shut.hfe"), file);
  std::vector<std::string> notices;
  for (const char* name : {"open.hfe", "shut.hfe"}) {
    // The last argument receives notices, which are separate from save failures; both mounts share
    // one list.
    ArchiveMedium medium(Path(name), platform::k720, {}, {},
                         [&](const std::string& line) { notices.push_back(line); });
    EXPECT_EQ(medium.WriteProtected(), std::string(name) == "shut.hfe") << name;
  }
  // The writable file must stay silent, so exactly one line is expected.
  EXPECT_EQ(notices, std::vector<std::string>{"the HFE file's header does not allow writing"});
}

TEST_F(OtherArchivesTest, AnHfeTargetIsSavedForItsDrive) {
  const struct {
    uint8_t driveType;
    unsigned kbps, rpm;
  } cases[] = {{platform::k360, 250, 300}, {platform::k1200, 300, 360}};
  for (const auto& c : cases) {
    SCOPED_TRACE("drive type " + std::to_string(c.driveType));
    fs::remove(Path("copy.hfe"));
    {
      auto medium = Mount("copy.hfe", c.driveType);
      EXPECT_FALSE(medium->WriteProtected());
      for (uint8_t cylinder = 0; cylinder < 40; ++cylinder) {
        for (uint8_t head = 0; head < 2; ++head) {
          ASSERT_EQ(medium->Format(cylinder, head, Fields(cylinder, head, 9), 0xF6,
                                   {static_cast<uint16_t>(c.kbps), true}),
                    0);
        }
      }
      const std::vector<uint8_t> data(9 * 512, 0x5A);
      ASSERT_EQ(medium->Write(39, 1, 1, 9, data.data()), 0);
    }
    const std::vector<uint8_t> file = ReadBytes(Path("copy.hfe"));
    ASSERT_GT(file.size(), 512u);
    EXPECT_EQ(file[9], 40);
    EXPECT_EQ(file[12] | file[13] << 8, c.kbps);
    EXPECT_EQ(file[14] | file[15] << 8, c.rpm);
    const Result<disk::Image> back = hfe::Parse(file);
    ASSERT_TRUE(back) << back.Reason();
    ASSERT_EQ(back->tracks.size(), 80u);
    EXPECT_EQ(back->tracks.back().sectors.front().data, std::vector<uint8_t>(512, 0x5A));
    EXPECT_EQ(back->tracks.front().sectors.front().data, std::vector<uint8_t>(512, 0xF6));
  }
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace mirrox::host
