// SuperCard Pro files: captures written by the tests' own SCP writer (every
// format, from the index or from anywhere, several revolutions, jitter, a
// drive's speed and wow, other resolutions, one-sided files of either table
// form) read back as their sectors through the flux codec; revolutions
// merged; the published header of the files the program writes, read back
// by the tests' own SCP reader and decoder; a wrong checksum a warning; and
// every malformed file refused with the byte it goes wrong at.

#include "host/archives/scp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_files.h"
#include "support/flux_sides.h"
#include "support/flux_tracks.h"
#include "support/images.h"

namespace mirrox::host::scp {
namespace {

namespace flux = testing::flux;
namespace files = testing::flux_files;
using disk::SectorState;
using testing::flux_sides::Shape;
using Bytes = std::vector<uint8_t>;

std::string Hex32Of(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

Result<disk::Image> ReadBytes(const Bytes& bytes, bool check = false, bool rescue = false) {
  const SpanSource source(bytes);
  return Read(source, {check, rescue});
}

// A capture of every side of `image` as a drive turning at `turning` reads it.
files::ScpFile CaptureOf(const disk::Image& image, const Shape& shape, flux::Turning turning,
                         bool from_anywhere = false) {
  files::ScpFile file;
  file.flags = from_anywhere ? 0x00 : 0x01;
  const uint16_t drive_rpm = turning.driveRpm != 0 ? turning.driveRpm : shape.recording.rpm;
  if (drive_rpm == 360) file.flags |= 0x04;
  for (const disk::Track& track : image.tracks) {
    turning.seed = track.cylinder * 2u + track.head + 1;
    disk::FluxStream stream = flux::FluxOfTrack(track, shape.layout, turning);
    const auto revolution = static_cast<uint64_t>(static_cast<double>(turning.sampleHz) * 60 /
                                                  drive_rpm / turning.speed);
    stream = from_anywhere ? files::FromItsStart(std::move(stream), revolution)
                           : files::Closed(std::move(stream), revolution);
    file.tracks[static_cast<uint8_t>(track.cylinder * 2 + track.head)] = std::move(stream);
  }
  return file;
}

class ScpFormatTest : public ::testing::TestWithParam<platform::DisketteFormat> {};

TEST_P(ScpFormatTest, CapturesOfEveryKindReadAsTheirSectors) {
  const platform::DisketteFormat& format = GetParam();
  const Shape own = testing::flux_sides::OwnShape(format);
  struct Case {
    const char* name;
    double revolutions;
    bool fromAnywhere;
    uint8_t resolution;
    uint16_t driveRpm;  // 0: the format's own drive's
    double speed, wow;
  } cases[] = {
      {"two revolutions from the index", 2, false, 0, 0, 1, 0},
      {"three revolutions from anywhere", 3, true, 0, 0, 1, 0},
      {"one revolution at 50 ns", 1, false, 1, 0, 1, 0},
      {"a drive 1.5% slow with 1% wow", 2, false, 0, 0, 0.985, 0.01},
      {"a drive of the other speed", 2, false, 0,
       static_cast<uint16_t>(own.recording.rpm == 300 ? 360 : 300), 1, 0},
  };
  const disk::Image image = testing::flux_sides::NoiseImage(own, {0, 1, format.tracks - 1u});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flux::Turning turning;
    turning.sampleHz = files::kScpHz / (c.resolution + 1u);
    turning.revolutions = c.revolutions;
    turning.fromIndex = !c.fromAnywhere;
    turning.driveRpm = c.driveRpm;
    turning.speed = c.speed;
    turning.wow = c.wow;
    turning.jitter = flux::Jitter::kNormal;
    turning.jitterNs = 0.05 * codec::CellNs(own.recording, own.recording.rpm);
    files::ScpFile file = CaptureOf(image, own, turning, c.fromAnywhere);
    file.resolution = c.resolution;
    const Result<disk::Image> read = ReadBytes(files::ScpBytes(file));
    ASSERT_TRUE(read) << read.Reason();
    EXPECT_EQ(testing::flux_sides::Differences(*read, image), "");
    EXPECT_TRUE(read->warnings.empty());
    if (c.driveRpm != 0) continue;
    for (const disk::Track& track : read->tracks) EXPECT_EQ(track.recording, own.recording);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScpFormatTest, ::testing::ValuesIn(platform::kDisketteFormats),
                         testing::FormatName);

TEST(ScpFiles, WrittenFilesHaveThePublishedHeaderAndReadBack) {
  struct Case {
    uint16_t kiloBytes;
    uint8_t driveType;
    uint8_t diskType, flags, heads;
    uint32_t indexTicks;  // one revolution at 25 ns
  } cases[] = {
      {160, platform::k360, 0x30, 0x01, 1, 8'000'000},
      {180, platform::k1440, 0x30, 0x01, 1, 8'000'000},
      {320, platform::k360, 0x30, 0x01, 0, 8'000'000},
      {360, platform::k360, 0x30, 0x01, 0, 8'000'000},
      {360, platform::k1200, 0x30, 0x07, 0, 6'666'667},
      {720, platform::k1440, 0x31, 0x01, 0, 8'000'000},
      {1200, platform::k1200, 0x32, 0x07, 0, 6'666'667},
      {1200, platform::k1440, 0x32, 0x07, 0, 6'666'667},
      {1440, platform::k1440, 0x33, 0x01, 0, 8'000'000},
      {1440, platform::k2880, 0x33, 0x01, 0, 8'000'000},
      {1680, platform::k1440, 0x33, 0x01, 0, 8'000'000},
      {1722, platform::k1440, 0x33, 0x01, 0, 8'000'000},
      {2880, platform::k2880, 0x80, 0x01, 0, 8'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kiloBytes) + " KB in drive type " + std::to_string(c.driveType));
    const platform::DisketteFormat& format = testing::FormatOf(c.kiloBytes);
    const Shape shape = testing::flux_sides::ShapeIn(format, c.driveType);
    const disk::Image image = testing::flux_sides::NoiseImage(shape, {0, format.tracks - 1u});
    Bytes bytes;
    ASSERT_TRUE(Write(image, c.driveType, [&](std::span<const uint8_t> part) {
      bytes.insert(bytes.end(), part.begin(), part.end());
    }));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "SCP");
    const files::ScpFile file = files::ParseScp(bytes);
    EXPECT_EQ(file.version, 0x22);
    EXPECT_EQ(file.diskType, c.diskType);
    EXPECT_EQ(bytes[5], 2) << "revolutions";
    EXPECT_EQ(file.flags, c.flags);
    EXPECT_EQ(file.cellWidth, 0);
    EXPECT_EQ(file.heads, c.heads);
    EXPECT_EQ(file.resolution, 0);
    EXPECT_FALSE(file.checksum) << "the checksum is the bytes' sum";
    const uint8_t last = static_cast<uint8_t>((format.tracks - 1) * 2 + format.heads - 1);
    EXPECT_EQ(bytes[6], 0) << "the first track";
    EXPECT_EQ(bytes[7], last) << "the last track";
    ASSERT_EQ(file.tracks.size(), image.tracks.size());
    for (const disk::Track& want : image.tracks) {
      const uint8_t entry = static_cast<uint8_t>(want.cylinder * 2 + want.head);
      SCOPED_TRACE("track " + std::to_string(entry));
      ASSERT_EQ(file.tracks.count(entry), 1u);
      const disk::FluxStream& stream = file.tracks.at(entry);
      ASSERT_EQ(stream.indexTicks.size(), 3u);
      EXPECT_NEAR(static_cast<double>(stream.indexTicks[1]), c.indexTicks, 2);
      EXPECT_EQ(stream.indexTicks[2], 2 * stream.indexTicks[1]);
      const disk::Track read = codec::ReadTrack(stream, want.cylinder, want.head,
                                                {shape.recording, shape.recording.rpm, false});
      EXPECT_EQ(flux::Differences(testing::flux_sides::WithoutReadings(read.sectors), want.sectors),
                "");
    }
    const Result<disk::Image> back = ReadBytes(bytes);
    ASSERT_TRUE(back) << back.Reason();
    EXPECT_EQ(testing::flux_sides::Differences(*back, image), "");
  }
}

TEST(ScpFiles, OneSidedFilesOfEitherTableFormRead) {
  const platform::DisketteFormat& format = testing::FormatOf(180);
  const Shape shape = testing::flux_sides::OwnShape(format);
  flux::Turning turning;
  turning.sampleHz = files::kScpHz;
  turning.fromIndex = true;
  struct Case {
    const char* name;
    uint8_t heads;
    uint8_t head;                  // of the side the file holds
    std::vector<uint8_t> entries;  // of cylinders 0, 1, 2
  } cases[] = {
      {"side 0 on even entries", 1, 0, {0, 2, 4}},
      {"side 0 on consecutive entries", 1, 0, {0, 1, 2}},
      {"side 1 on odd entries", 2, 1, {1, 3, 5}},
      {"side 1 on consecutive entries", 2, 1, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::ScpFile file;
    file.heads = c.heads;
    disk::Image image;
    for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
      disk::Track track = flux::NoiseTrack(cylinder, c.head, format.sectorsPerTrack,
                                           shape.recording, disk::kSizeCode512, cylinder + 1u);
      file.tracks[c.entries[cylinder]] =
          files::Closed(flux::FluxOfTrack(track, shape.layout, turning), 8'000'000);
      image.tracks.push_back(std::move(track));
    }
    const Result<disk::Image> read = ReadBytes(files::ScpBytes(file));
    ASSERT_TRUE(read) << read.Reason();
    EXPECT_EQ(testing::flux_sides::Differences(*read, image), "");
  }
}

// A sector one revolution spoils reads whole from another, and the reading
// says which; one that no revolution reads keeps the bytes most agree on.
TEST(ScpFiles, RevolutionsMerge) {
  const platform::DisketteFormat& format = testing::FormatOf(1440);
  const Shape shape = testing::flux_sides::OwnShape(format);
  disk::Track track = flux::NoiseTrack(0, 0, format.sectorsPerTrack, shape.recording);
  flux::Turning turning;
  turning.sampleHz = files::kScpHz;
  turning.fromIndex = true;
  turning.revolutions = 3;
  flux::Damage damage;
  damage.weak = {{4, 100, 20, 0.5, 0b001}, {9, 0, 512, 0.5, 0b011}};
  damage.badCrc = {12};
  damage.noData = {15};
  files::ScpFile file;
  file.tracks[0] =
      files::Closed(flux::FluxOfTrack(track, shape.layout, turning, damage), 8'000'000);
  for (const bool rescue : {false, true}) {
    SCOPED_TRACE(rescue ? "rescue" : "first reading");
    const Result<disk::Image> read = ReadBytes(files::ScpBytes(file), false, rescue);
    ASSERT_TRUE(read) << read.Reason();
    const disk::Track* side = disk::FindTrack(*read, 0, 0);
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->sectors.size(), track.sectors.size());
    for (const disk::Sector& sector : side->sectors) {
      SCOPED_TRACE("sector " + std::to_string(sector.id.record));
      const disk::Sector& want = track.sectors[sector.id.record - 1u];
      switch (sector.id.record) {
        case 4:
          EXPECT_EQ(sector.state, SectorState::kGood);
          EXPECT_EQ(sector.reading, 2);
          EXPECT_EQ(sector.data, want.data);
          break;
        case 9:
          EXPECT_EQ(sector.state, SectorState::kGood);
          EXPECT_EQ(sector.reading, 3);
          break;
        case 12:
          EXPECT_EQ(sector.state, SectorState::kBadData);
          EXPECT_EQ(sector.data, want.data) << "written whole, with a wrong CRC";
          break;
        case 15:
          EXPECT_EQ(sector.state, SectorState::kNotFound);
          break;
        default:
          EXPECT_EQ(sector.state, SectorState::kGood);
          EXPECT_EQ(sector.reading, 1);
      }
    }
  }
}

TEST(ScpFiles, AWrongChecksumIsAWarningNotARefusal) {
  const Shape shape = testing::flux_sides::OwnShape(testing::FormatOf(720));
  const disk::Image image = testing::flux_sides::NoiseImage(shape, {0});
  flux::Turning turning;
  turning.sampleHz = files::kScpHz;
  turning.fromIndex = true;
  files::ScpFile file = CaptureOf(image, shape, turning);
  const uint32_t sum = files::LongAt(files::ScpBytes(file), 12);
  struct Case {
    const char* name;
    uint8_t flags;
    std::optional<uint32_t> checksum;
    std::vector<std::string> warnings;
  } cases[] = {
      {"the bytes' sum", 0x01, std::nullopt, {}},
      {"a read/write file's 0", 0x11, 0, {}},
      {"another sum",
       0x01,
       sum + 1,
       {"the checksum at byte 12 is " + Hex32Of(sum + 1) +
        ", the bytes from byte 16 on add up to " + Hex32Of(sum) + "; read all the same"}},
      {"a read/write file's other sum",
       0x11,
       7,
       {"the checksum at byte 12 is 00000007h, the bytes from byte 16 on add up to " +
        Hex32Of(sum) + "; read all the same"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file.flags = c.flags;
    file.checksum = c.checksum;
    const Result<disk::Image> read = ReadBytes(files::ScpBytes(file));
    ASSERT_TRUE(read) << read.Reason();
    EXPECT_EQ(read->warnings, c.warnings);
    EXPECT_EQ(testing::flux_sides::Differences(*read, image), "");
    const Result<disk::Image> checked = ReadBytes(files::ScpBytes(file), true);
    ASSERT_TRUE(checked) << checked.Reason();
    EXPECT_TRUE(checked->warnings.empty()) << "the check reads no more than it needs";
  }
}

TEST(ScpFiles, MalformedFilesAreRefusedWithTheByteTheyGoWrongAt) {
  const Shape shape = testing::flux_sides::OwnShape(testing::FormatOf(360));
  const disk::Image image = testing::flux_sides::NoiseImage(shape, {0, 1});
  flux::Turning turning;
  turning.sampleHz = files::kScpHz;
  turning.fromIndex = true;
  const Bytes good = files::ScpBytes(CaptureOf(image, shape, turning));
  const uint32_t track0 = files::LongAt(good, 16);
  const uint32_t track2 = files::LongAt(good, 16 + 2 * 4);
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    Bytes changed = good;
    std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(at));
    return changed;
  };
  auto with_long = [&](size_t at, uint32_t value) {
    return with(at, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
  };
  // Noise for flux: intervals of no recording's cells.
  files::ScpFile noise;
  noise.tracks[0] = {files::kScpHz, std::vector<uint32_t>(60000, 0), {0, 8'000'000}};
  for (size_t i = 0; i < noise.tracks[0].intervals.size(); ++i) {
    noise.tracks[0].intervals[i] = 40 + static_cast<uint32_t>(i * 7919 % 300);
  }
  const std::string track0_name = "track 0 (cylinder 0 head 0, table at byte 16)";
  const std::string track2_name = "track 2 (cylinder 1 head 0, table at byte 24)";
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reason;
  } cases[] = {
      {"a cut header", Bytes(good.begin(), good.begin() + 10),
       "the 16-byte header ends at byte 10"},
      {"another signature", with(0, {'S', 'C', 'X'}), "no \"SCP\" at the start"},
      {"no revolutions", with(5, {0}), "at byte 5: 0 revolutions a track (1 to 32 are read)"},
      {"33 revolutions", with(5, {33}), "at byte 5: 33 revolutions a track (1 to 32 are read)"},
      {"8-bit cells", with(9, {8}), "at byte 9: cells of 8 bits: not supported (16)"},
      {"heads 3", with(10, {3}), "at byte 10: heads 3 (0 both, 1 side 0, 2 side 1)"},
      {"extended mode", with(8, {0x41}),
       "at byte 8: the flags say extended mode, a hard disk's or a tape's"},
      {"an entry into the table", with_long(16 + 5 * 4, 20),
       "the track table's entry at byte 36 points into the table, at byte 20"},
      {"a track header past the end", with_long(16 + 2 * 4, static_cast<uint32_t>(good.size() - 8)),
       track2_name + ": its header of 16 bytes at byte " + std::to_string(good.size() - 8) +
           " runs past the end of the file"},
      {"no TRK", with(track2, {'T', 'R', 'X'}),
       track2_name + ": no \"TRK\" at byte " + std::to_string(track2)},
      {"an index time of a second", with_long(track0 + 4, 40'000'000),
       track0_name + " revolution 1 (at byte " + std::to_string(track0 + 4) +
           "): an index time of 40000000 ticks, more than a turn of 500 ms"},
      {"2,000,001 cells", with_long(track0 + 8, 2'000'001),
       track0_name + " revolution 1 (at byte " + std::to_string(track0 + 4) +
           "): 2000001 cells, more than 2000000"},
      {"cells past the end", with_long(track2 + 8, 1'999'999),
       track2_name + " revolution 1 (at byte " + std::to_string(track2 + 4) +
           "): 3999998 bytes of cells at byte " + std::to_string(track2 + 16) +
           " run past the end of the file"},
      {"flux of no PC diskette", files::ScpBytes(noise),
       "no IBM address marks on cylinder 0: the flux is of no PC diskette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool check : {true, false}) {
      const Result<disk::Image> read = ReadBytes(c.bytes, check);
      EXPECT_EQ(read.Reason(), c.reason);
    }
  }
}

}  // namespace
}  // namespace mirrox::host::scp
