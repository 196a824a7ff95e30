// HFE files: the header and sizes each format gets from the format table,
// damage written and read back, tracks from an MFM writer of the tests' own
// (IDs without data, spoilt CRCs), and the reason for each malformed file.

#include "host/archives/hfe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/archives/archive_formats.h"
#include "platform/formats.h"
#include "support/hfe_files.h"
#include "support/imagedisk_files.h"

namespace mirrox::host::hfe {
namespace {

using disk::SectorState;
using Bytes = std::vector<uint8_t>;

// The fixed seed gives the same bytes in every run. Varied contents let a misplaced sector show,
// which a constant fill would hide.
Bytes Noise(size_t count) {
  std::mt19937 random(7);
  Bytes data(count);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  return data;
}

// Reads a 16-bit little-endian value, low byte first. Both bytes must lie inside b; nothing is
// checked here.
unsigned Word(const Bytes& b, size_t at) {
  return b[at] | unsigned{b[at + 1]} << 8;
}

TEST(HfeFormat, HeaderAndTrackSizesComeFromTheFormatTable) {
  struct Case {
    uint16_t kiloBytes;
    uint8_t driveType;
    unsigned kbps, rpm, mode, sideBytes;
  } cases[] = {
      {160, platform::k360, 250, 300, 0, 12500},   {180, platform::k360, 250, 300, 0, 12500},
      {320, platform::k360, 250, 300, 0, 12500},   {360, platform::k360, 250, 300, 0, 12500},
      {360, platform::k1200, 300, 360, 0, 12500},  {360, platform::k1440, 250, 300, 0, 12500},
      {720, platform::k720, 250, 300, 0, 12500},   {720, platform::k1440, 250, 300, 0, 12500},
      {1200, platform::k1200, 500, 360, 1, 20832}, {1200, platform::k1440, 500, 360, 1, 20832},
      {1440, platform::k1440, 500, 300, 1, 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kiloBytes) + " KB in drive type " + std::to_string(c.driveType));
    const platform::DisketteFormat& format = *platform::FormatOfBytes(c.kiloBytes * 1024u);
    const Bytes raw(format.Bytes(), 0xF6);
    const disk::Image image = testing::ImageDiskOf(raw, format.heads, format.sectorsPerTrack);
    const Timing timing = TimingOf(image, c.driveType);
    EXPECT_EQ(timing.gapAfterData, format.gapFormat);
    const Result<Bytes> file = Serialise(image, timing);
    ASSERT_TRUE(file) << file.Reason();
    const Bytes& b = *file;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "HXCPICFE");
    EXPECT_EQ(b[8], 0) << "format revision";
    EXPECT_EQ(b[9], format.tracks);
    EXPECT_EQ(b[10], format.heads);
    EXPECT_EQ(b[11], 0) << "IBM MFM";
    EXPECT_EQ(Word(b, 12), c.kbps);
    EXPECT_EQ(Word(b, 14), c.rpm);
    EXPECT_EQ(b[16], c.mode) << "IBM PC DD or HD";
    EXPECT_EQ(b[20], 0xFF) << "write allowed";
    EXPECT_EQ(Word(b, 18), 1u) << "the track list's block";
    EXPECT_EQ(Word(b, 512 + 2), 2 * c.sideBytes) << "both sides of a cylinder";
    EXPECT_EQ(Word(b, 512 + 4) - Word(b, 512), (c.sideBytes + 255) / 256);
    const Result<disk::Image> back = Parse(b);
    ASSERT_TRUE(back) << back.Reason();
    EXPECT_EQ(back->tracks.size(), image.tracks.size());
    EXPECT_EQ(back->tracks.back().sectors, image.tracks.back().sectors);
    EXPECT_EQ(back->tracks[0].recording, (platform::Recording{static_cast<uint16_t>(c.kbps), true,
                                                              static_cast<uint16_t>(c.rpm)}));
  }
}

TEST(HfeFormat, DamageOfAnImageDiskArchiveIsWrittenAndReadBack) {
  const Bytes raw = Noise(737280);
  disk::Image image = testing::ImageDiskOf(raw, 2, 9);
  testing::SectorOf(image, 3, 1, 4).state = SectorState::kBadData;
  testing::SectorOf(image, 5, 0, 2).state = SectorState::kDeleted;
  testing::SectorOf(image, 5, 0, 3).state = SectorState::kDeletedBadData;
  testing::SectorOf(image, 7, 1, 9).state = SectorState::kNotFound;
  testing::SectorOf(image, 7, 1, 9).data.clear();
  image.tracks.erase(image.tracks.begin() + 20);  // cylinder 10 head 0 never formatted
  // As an ImageDisk archive holds it.
  image = *imagedisk::Parse(testing::ImageDiskBytes(image));
  const Result<Bytes> file = Serialise(image, {250, 300, 0x50});
  ASSERT_TRUE(file) << file.Reason();
  const Result<disk::Image> back = Parse(*file);
  ASSERT_TRUE(back) << back.Reason();
  // The missing sector is left out, the unformatted side has no track.
  image.tracks[7 * 2 + 1].sectors.pop_back();
  ASSERT_EQ(back->tracks.size(), image.tracks.size());
  for (size_t i = 0; i < image.tracks.size(); ++i) {
    SCOPED_TRACE("track side " + std::to_string(i));
    EXPECT_EQ(back->tracks[i].cylinder, image.tracks[i].cylinder);
    EXPECT_EQ(back->tracks[i].head, image.tracks[i].head);
    EXPECT_EQ(back->tracks[i].sectors, image.tracks[i].sectors);
  }
}

TEST(HfeFormat, ReadsTracksOfAnotherWriterAsAControllerDoes) {
  testing::hfe::HfeDisk disk = testing::hfe::DiskOf(Noise(368640), 2, 9, 250, 300, 0x50);
  auto& side = disk.tracks[2 * 2 + 1];  // cylinder 2 head 1
  side[0].idCrcGood = false;
  side[1].hasData = false;
  side[2].dataCrcGood = false;
  side[3].mark = 0xF8;
  side[4].sizeCode = 3;  // a 1024-byte ID the BIOS's 512-byte reads do not find
  side[4].data.resize(1024, 0x11);
  side.push_back(side[5]);  // a second copy of sector 6
  side.back().data.assign(512, 0x22);
  const Result<disk::Image> parsed = Parse(testing::hfe::HfeOf(disk));
  ASSERT_TRUE(parsed) << parsed.Reason();
  ASSERT_EQ(parsed->tracks.size(), 80u);
  const disk::Track& track = parsed->tracks[5];
  EXPECT_EQ(track.cylinder, 2);
  EXPECT_EQ(track.head, 1);
  EXPECT_EQ(track.recording, (platform::Recording{250, true, 300}));
  ASSERT_EQ(track.sectors.size(), 7u);  // sector 1's ID and sector 5 are not found
  const struct {
    uint8_t id;
    SectorState state;
  } expected[] = {{2, SectorState::kNotFound}, {3, SectorState::kBadData},
                  {4, SectorState::kDeleted},  {6, SectorState::kGood},
                  {7, SectorState::kGood},     {8, SectorState::kGood},
                  {9, SectorState::kGood}};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE("sector " + std::to_string(expected[i].id));
    EXPECT_EQ(track.sectors[i].id, (disk::IdField{2, 1, expected[i].id, 2}));
    EXPECT_EQ(track.sectors[i].state, expected[i].state);
    if (expected[i].state != SectorState::kNotFound) {
      EXPECT_EQ(track.sectors[i].data, side[expected[i].id - 1].data);
    }
  }
}

TEST(HfeFormat, AMalformedFileNamesWhatAndWhere) {
  const Bytes good = testing::hfe::HfeOf(testing::hfe::DiskOf(Noise(18432), 2, 9, 250, 300, 0x50));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  } cases[] = {
      {"revision", [](Bytes& b) { b[8] = 1; }, "format revision 1: not supported"},
      {"FM", [](Bytes& b) { b[11] = 2; }, "track encoding 02h (not IBM MFM): not supported"},
      {"sides", [](Bytes& b) { b[10] = 3; }, "the header gives 3 sides"},
      {"short header", [](Bytes& b) { b.resize(12); }, "the header ends early"},
      {"track list", [](Bytes& b) { b[18] = 200; },
       "the track list at byte 102400 lies past the end of the file"},
      {"cut off", [](Bytes& b) { b.resize(40000); },
       "cylinder 1 (track list at byte 516) runs past the end of the file: 25088 bytes at byte "
       "26112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    const Result<disk::Image> parsed = Parse(bytes);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.Reason(), c.reason);
  }
}

}  // namespace
}  // namespace mirrox::host::hfe
