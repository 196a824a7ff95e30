// The ImageDisk format: every sector record type, the optional maps, what is
// written back, and the one-line reason for each kind of malformed file.

#include "host/archives/imagedisk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrox::host::imagedisk {
namespace {

using Bytes = std::vector<uint8_t>;
using disk::Image;
using disk::Sector;
using disk::SectorState;
using disk::Track;

const std::string kHeader = "IMD 1.18: 24/12/1989 10:00:00\r\nA comment!\r\n";  // 43 bytes

// The 43 bytes of the header and the 1Ah that ends it put the first track record at byte 44, the
// offset named in the error messages below.
Bytes File(const Bytes& tracks) {
  Bytes bytes(kHeader.begin(), kHeader.end());
  bytes.push_back(0x1A);
  bytes.insert(bytes.end(), tracks.begin(), tracks.end());
  return bytes;
}

Bytes Append(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// 128-byte sectors keep the files small.
Bytes Record(uint8_t type, uint8_t first_byte) {
  // The type leads the record. Odd types carry all 128 bytes, even ones a single byte that stands
  // for the whole sector, and type 0 nothing. The full records count up from first_byte, so their
  // last byte is first_byte + 127 and tells them from compressed ones.
  Bytes record{type};
  if (type % 2 == 1) {
    for (int i = 0; i < 128; ++i) record.push_back(static_cast<uint8_t>(first_byte + i));
  } else if (type != 0) {
    record.push_back(first_byte);
  }
  return record;
}

TEST(ImageDiskFormat, ReadsEverySectorRecordType) {
  Bytes track = {3, 7, 1, 9, 0, /* ids */ 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (uint8_t type = 0; type <= 8; ++type) track = Append(track, Record(type, type));
  const Result<Image> parsed = Parse(File(track));
  ASSERT_TRUE(parsed) << parsed.Reason();
  EXPECT_EQ(parsed->comment, kHeader);
  ASSERT_EQ(parsed->tracks.size(), 1u);
  const Track& t = parsed->tracks[0];
  EXPECT_EQ(t.recording, (platform::Recording{500, true}));
  EXPECT_EQ(t.cylinder, 7);
  EXPECT_EQ(t.head, 1);
  const struct {
    SectorState state;
    bool compressed;
  } expected[] = {
      {SectorState::kNotFound, false},      {SectorState::kGood, false},
      {SectorState::kGood, true},           {SectorState::kDeleted, false},
      {SectorState::kDeleted, true},        {SectorState::kBadData, false},
      {SectorState::kBadData, true},        {SectorState::kDeletedBadData, false},
      {SectorState::kDeletedBadData, true},
  };
  ASSERT_EQ(t.sectors.size(), 9u);
  for (uint8_t type = 0; type <= 8; ++type) {
    SCOPED_TRACE("record type " + std::to_string(type));
    const Sector& s = t.sectors[type];
    EXPECT_EQ(s.id, (disk::IdField{7, 1, static_cast<uint8_t>(type + 1), 0}));
    EXPECT_EQ(s.state, expected[type].state);
    if (type == 0) {
      EXPECT_TRUE(s.data.empty());
      continue;
    }
    ASSERT_EQ(s.data.size(), 128u);
    EXPECT_EQ(s.data[0], type);
    EXPECT_EQ(s.data[127], expected[type].compressed ? type : type + 127);
  }
}

TEST(ImageDiskFormat, ReadsTheCylinderAndHeadMaps) {
  const Bytes maps = {5, 2, 0xC0, 2, 0, /* ids */ 1, 2, /* cylinders */ 40, 41, /* heads */ 0, 1};
  const Result<Image> parsed = Parse(File(Append(Append(maps, Record(2, 0xE5)), Record(2, 0xF6))));
  ASSERT_TRUE(parsed) << parsed.Reason();
  const Track& t = parsed->tracks.at(0);
  EXPECT_EQ(t.head, 0);
  EXPECT_EQ(t.sectors.at(0).id, (disk::IdField{40, 0, 1, 0}));
  EXPECT_EQ(t.sectors.at(1).id, (disk::IdField{41, 1, 2, 0}));
}

TEST(ImageDiskFormat, WritesBackWhatItRead) {
  Image image{kHeader, {}, {}};
  Track plain{0, 0, {250, true}, {}};
  std::vector<uint8_t> varied(512);
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<uint8_t>(i);
  plain.sectors = {{{0, 0, 1, 2}, SectorState::kGood, varied},
                   {{0, 0, 2, 2}, SectorState::kDeleted, Bytes(512, 0xE5)},
                   {{0, 0, 3, 2}, SectorState::kNotFound, {}},
                   {{0, 0, 4, 2}, SectorState::kDeletedBadData, varied}};
  Track mapped{1, 1, {500, true}, {{{40, 1, 9, 2}, SectorState::kBadData, Bytes(512, 0)}}};
  Track heads_only{2, 0, {300, true}, {{{2, 1, 1, 1}, SectorState::kGood, Bytes(256, 1)}}};
  image.tracks = {plain, mapped, heads_only, Track{3, 1, {500, false}, {}}};
  const Result<Bytes> written = Serialise(image);
  ASSERT_TRUE(written) << written.Reason();
  const Bytes& bytes = *written;
  const Result<Image> parsed = Parse(bytes);
  ASSERT_TRUE(parsed) << parsed.Reason();
  EXPECT_EQ(*parsed, image);
  // Equal bytes are stored compressed, the maps only where an ID needs them.
  const size_t plain_bytes = 5 + 4 + (1 + 512) + (1 + 1) + 1 + (1 + 512);
  const size_t mapped_bytes = 5 + 1 + 1 + (1 + 1);
  const size_t heads_bytes = 5 + 1 + 1 + (1 + 1);
  EXPECT_EQ(bytes.size(), kHeader.size() + 1 + plain_bytes + mapped_bytes + heads_bytes + 5);
  const size_t mapped_at = kHeader.size() + 1 + plain_bytes;
  EXPECT_EQ(bytes[mapped_at + 2], 0x81);                 // head 1 with a cylinder map
  EXPECT_EQ(bytes[mapped_at + mapped_bytes + 2], 0x40);  // head 0 with a head map
}

TEST(ImageDiskFormat, AMalformedFileIsRefusedWithItsReason) {
  // A whole track record with one compressed sector. Put first, it moves the next record to 44 + 8
  // = 52, which shows that a message gives the start of the faulty record and not of the file's
  // first track.
  const Bytes good = {5, 0, 0, 1, 0, 1, 0x02, 0xE5};  // 8 bytes, at byte 44
  // Each file has one thing wrong, so the reason does not hang on which check comes first. In the
  // overrun case nine sectors are announced but two records of two bytes follow, and the third is
  // named.
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"no signature", Bytes{'I', 'M', 'G', ' ', 0x1A}, "no \"IMD \" at the start"},
      {"no end of the comment", Bytes{'I', 'M', 'D', ' ', '1', '.'}, "no 1Ah ends the comment"},
      {"a cut track header", File({5, 0, 0, 1}),
       "track record at byte 44: the track header ends early"},
      {"a cut numbering map", File({5, 0, 0, 3, 2, 1, 2}),
       "track record at byte 44: the sector numbering map ends early"},
      {"a cut cylinder map", File({5, 0, 0x80, 2, 2, 1, 2, 0}),
       "track record at byte 44: the cylinder map ends early"},
      {"a cut head map", File({5, 0, 0x40, 2, 2, 1, 2, 0}),
       "track record at byte 44: the head map ends early"},
      {"a cut sector record", File(Append({5, 0, 0, 1, 0, 1}, Bytes(100, 0x01))),
       "track record at byte 44: sector record 1 of 1 ends early"},
      {"a compressed record without its byte", File({5, 0, 0, 1, 0, 1, 0x02}),
       "track record at byte 44: sector record 1 of 1 ends early"},
      {"a sector count that overruns",
       File(Append(good, {5, 1, 0, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x02, 0, 0x02, 0})),
       "track record at byte 52: sector record 3 of 9 ends early"},
      {"a bad mode", File({6, 0, 0, 0, 2}), "track record at byte 44: mode 6 is not 0 to 5"},
      {"a bad head", File({5, 0, 0x82, 0, 2}),
       "track record at byte 44: head byte 82h names head 2"},
      {"a size code above 6", File({5, 0, 0, 0, 7}),
       "track record at byte 44: sector size code 7 is above 6"},
      {"a bad record type", File({5, 0, 0, 1, 0, 1, 0x09}),
       "track record at byte 44: sector record 1 of 1 has type 09h, not 00h to 08h"},
      {"a track side twice", File(Append(good, good)),
       "track record at byte 52: cylinder 0 head 0 is recorded twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Image> parsed = Parse(c.bytes);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.Reason(), c.error);
  }
  // The record the cases are built from is accepted by itself, so the refusals come from what was
  // changed.
  EXPECT_TRUE(Parse(File(good)).Ok());
  EXPECT_TRUE(Parse(File({})).Ok()) << "a file without tracks is a blank diskette";
}

TEST(ImageDiskFormat, ModesAndTheHeaderLine) {
  const struct {
    uint8_t mode;
    platform::Recording recording;
  } modes[] = {{0, {500, false}}, {1, {300, false}}, {2, {250, false}},
               {3, {500, true}},  {4, {300, true}},  {5, {250, true}}};
  // Mapped both ways, so the two functions must agree on each of the six modes.
  for (const auto& row : modes) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    EXPECT_EQ(RecordingOfMode(row.mode).kbps, row.recording.kbps);
    EXPECT_EQ(RecordingOfMode(row.mode).mfm, row.recording.mfm);
    EXPECT_EQ(ModeOf(row.recording), row.mode);
  }
  // A rate with no mode gives no value and not the nearest mode.
  EXPECT_EQ(ModeOf({1000, true}), std::nullopt);
  EXPECT_EQ(ModeOf({0, true}), std::nullopt);
  // The fields go in year first and come out day first, padded to two digits, so 3 and 7 are
  // printed as 07/03. The comment follows unchanged, with its own line end.
  EXPECT_EQ(Header({2026, 3, 7, 9, 5, 0}, "Hello\r\n"),
            "IMD 1.18: 07/03/2026 09:05:00\r\nHello\r\n");
}

}  // namespace
}  // namespace mirrox::host::imagedisk
