// The TeleDisk format: the three data encodings, every sector flag, FM and
// the data rates, duplicates, both flavours, and the one-line reason with
// its byte offset for each kind of malformed file.

#include "host/archives/teledisk.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/archives/lzss_huffman.h"
#include "host/files/checksums.h"
#include "support/teledisk_files.h"

namespace mirrox::host::teledisk {
namespace {

using disk::SectorState;
using testing::teledisk::File;
using testing::teledisk::SectorRecord;
using testing::teledisk::TrackRecord;
using Bytes = std::vector<uint8_t>;

// Each byte is 7 more than the one before, modulo 256, so neighbours always differ and a shifted
// or swapped byte shows.
Bytes Counting(size_t count, uint8_t from) {
  Bytes data(count);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(from + i * 7);
  return data;
}

Bytes Noise(size_t count, unsigned seed) {
  // The fixed seed gives the same bytes on every run; with only 64 values, each carries 6 bits of
  // information, so packing can gain something.
  std::mt19937 random(seed);
  Bytes data(count);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random() % 64);
  return data;
}

// One track of every encoding and flag on cylinder 3 head 1.
File EveryRecord() {
  Bytes runs(512, 0xE5);
  std::copy_n(Counting(40, 1).begin(), 40, runs.begin() + 100);
  // Ten groups of 12 34 56 with the E5 fill as the fourth byte: a repeated pattern longer than two
  // bytes, next to the long runs of one byte and the 40 bytes without repeats.
  for (size_t i = 300; i < 340; i += 4) runs[i] = 0x12, runs[i + 1] = 0x34, runs[i + 2] = 0x56;
  TrackRecord track{3, 1, false, {}};
  // Every sector says cylinder 3, head 1 and size code 2, as the track does; only number, flags,
  // data and encoding vary.
  auto sector = [&](uint8_t id, uint8_t flags, Bytes data, uint8_t encoding) {
    track.sectors.push_back({3, 1, id, 2, flags, std::move(data), encoding});
  };
  sector(1, 0, Counting(512, 0), 0);
  sector(2, 0, Bytes(512, 0xF6), 1);
  sector(3, 0, runs, 2);
  sector(4, kCrcError, Counting(512, 3), 0);
  sector(5, kDeletedData, Counting(512, 4), 0);
  sector(6, kDeletedData | kCrcError, Counting(512, 5), 0);
  sector(7, kIdWithoutData, {}, 0);
  sector(8, kSkippedByDos, {}, 0);
  sector(1, kDuplicated, Counting(512, 9), 0);  // a second copy of sector 1
  File file;
  file.end = File::End::kByte;
  // The length is given because the text holds a zero byte, where a plain C string would end: 14 +
  // 1 + 11 = 26.
  file.comment = std::string("made by a test\0second line", 26);
  file.tracks = {track, TrackRecord{4, 0, true, {{4, 0, 1, 2, 0, Counting(512, 6)}}}};
  return file;
}

TEST(TeleDiskFormat, ReadsEveryEncodingAndFlagInBothFlavours) {
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced compression" : "normal");
    File file = EveryRecord();
    file.advanced = advanced;
    const Result<disk::Image> parsed = Parse(testing::teledisk::Write(file));
    ASSERT_TRUE(parsed) << parsed.Reason();
    ASSERT_EQ(parsed->tracks.size(), 2u);
    const disk::Track& t = parsed->tracks[0];
    EXPECT_EQ(t.cylinder, 3);
    EXPECT_EQ(t.head, 1);
    EXPECT_EQ(t.recording, (platform::Recording{250, true}));
    const TrackRecord& written = file.tracks[0];
    const SectorState states[] = {SectorState::kGood,     SectorState::kGood,
                                  SectorState::kGood,     SectorState::kBadData,
                                  SectorState::kDeleted,  SectorState::kDeletedBadData,
                                  SectorState::kNotFound, SectorState::kNotFound};
    ASSERT_EQ(t.sectors.size(), 8u) << "the duplicate of sector 1 is left out";
    for (size_t i = 0; i < 8; ++i) {
      SCOPED_TRACE("sector " + std::to_string(i + 1));
      EXPECT_EQ(t.sectors[i].id, (disk::IdField{3, 1, static_cast<uint8_t>(i + 1), 2}));
      EXPECT_EQ(t.sectors[i].state, states[i]);
      EXPECT_EQ(t.sectors[i].data, written.sectors[i].data);
    }
    EXPECT_EQ(parsed->tracks[1].recording, (platform::Recording{250, false}))
        << "an FM track at 250 kbit/s";
  }
}

TEST(TeleDiskFormat, RatesFmAndSectorSizes) {
  struct Case {
    const char* name;
    uint8_t rate;  // the header's byte, FM flag included
    bool fmTrack;
    std::vector<uint8_t> sizeCodes;
    platform::Recording recording;
    uint8_t sizeCode;
    size_t kept;
  } cases[] = {
      {"300 kbit/s", 1, false, {2}, {300, true}, 2, 1},
      {"500 kbit/s", 2, false, {2, 2}, {500, true}, 2, 2},
      {"FM in an old file's header", 0x82, false, {2}, {500, false}, 2, 1},
      {"FM in the track header", 1, true, {2}, {300, false}, 2, 1},
      {"1024-byte sectors", 2, false, {3, 3}, {500, true}, 3, 2},
      {"mixed sizes: the 512-byte ones", 0, false, {1, 2, 3, 2}, {250, true}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    file.rate = c.rate;
    TrackRecord track{0, 0, c.fmTrack, {}};
    uint8_t id = 1;
    for (const uint8_t code : c.sizeCodes) {
      track.sectors.push_back({0, 0, id++, code, 0, Counting(size_t{128} << code, id)});
    }
    file.tracks = {track};
    file.end = File::End::kNone;  // a file may end after its last track
    const Result<disk::Image> parsed = Parse(testing::teledisk::Write(file));
    ASSERT_TRUE(parsed) << parsed.Reason();
    EXPECT_EQ(parsed->tracks[0].recording, c.recording);
    ASSERT_EQ(parsed->tracks[0].sectors.size(), c.kept);
    for (const disk::Sector& sector : parsed->tracks[0].sectors) {
      EXPECT_EQ(sector.id.sizeCode, c.sizeCode);
    }
  }
}

TEST(TeleDiskFormat, PackingLongStreamsRebuildsTheTree) {
  // More than 32768 symbols: the adaptive tree halves its counts on the way.
  Bytes plain = Noise(150000, 1);
  const Bytes zeros(30000, 0);
  // The zeros go into the middle, so the coder has to adapt from noise to one long repeat and back
  // again.
  plain.insert(plain.begin() + 70000, zeros.begin(), zeros.end());
  const testing::teledisk::Packed packed = testing::teledisk::Pack(plain);
  // More than twice the limit, so the tree is rebuilt more than once.
  EXPECT_GT(packed.symbols, 2 * 32768u);
  EXPECT_LT(packed.bytes.size(), plain.size());
  // The zeros that pad the last byte may decode as a symbol more.
  Bytes expanded = lzss_huffman::Expand(packed.bytes, plain.size());
  EXPECT_LE(expanded.size(), plain.size() + 1);
  expanded.resize(plain.size());
  EXPECT_EQ(expanded, plain);
  // A bomb stops at the bound.
  EXPECT_LE(lzss_huffman::Expand(packed.bytes, 1000).size(), 1000u + lzss_huffman::kLongestMatch);
}

// The same file with advanced compression, damage and all.
Bytes Packed(const Bytes& normal) {
  // The 12-byte header stays uncompressed in both flavours; only what follows it is packed.
  Bytes bytes(normal.begin(), normal.begin() + 12);
  // The CRC covers the first 10 bytes, and the signature is among them, so changing its case
  // changes the CRC.
  const uint16_t before = TeleDiskCrc(std::span(bytes).first(10));
  bytes[0] = 't', bytes[1] = 'd';
  // The CRC is linear: the stored one stays as wrong as it was.
  const uint16_t stored = static_cast<uint16_t>(bytes[10] | bytes[11] << 8) ^ before ^
                          TeleDiskCrc(std::span(bytes).first(10));
  bytes[10] = static_cast<uint8_t>(stored & 0xFF), bytes[11] = static_cast<uint8_t>(stored >> 8);
  const Bytes packed = testing::teledisk::Pack(std::span(normal).subspan(12)).bytes;
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  return bytes;
}

TEST(TeleDiskFormat, AMalformedFileNamesWhatAndWhere) {
  File good;
  good.tracks = {TrackRecord{0, 0, false, {{0, 0, 1, 2, 0, Counting(512, 0), 0}}},
                 TrackRecord{0, 1, false, {}}};
  auto track_crc = [](Bytes& b, size_t at) {
    b[at + 3] = static_cast<uint8_t>(TeleDiskCrc(std::span(b).subspan(at, 3)) & 0xFF);
  };
  // Header 12 bytes; the track header at 12, the sector header at 16, its data
  // at 22, the second track at 537.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string reason;
  } cases[] = {
      {"header CRC", [](Bytes& b) { b[10] ^= 1; },
       "the header's CRC in bytes 10-11 is @, its bytes give @"},
      {"data rate",
       [](Bytes& b) {
         b[5] = 3;
         const uint16_t crc = TeleDiskCrc(std::span(b).first(10));
         b[10] = static_cast<uint8_t>(crc & 0xFF), b[11] = static_cast<uint8_t>(crc >> 8);
       },
       "the header's data rate 03h is not 0, 1 or 2"},
      {"track header CRC", [](Bytes& b) { b[15] ^= 1; },
       "a track header at byte 12: its CRC is @, its bytes give @"},
      {"head 2", [&](Bytes& b) { b[14] = 2, track_crc(b, 12); },
       "a track header at byte 12: head byte 02h names head 2"},
      {"recorded twice", [&](Bytes& b) { b[539] = 0, track_crc(b, 537); },
       "a track header at byte 537: cylinder 0 head 0 is recorded twice"},
      {"sector CRC", [](Bytes& b) { b[30] ^= 0xFF; },
       "a sector header at byte 16: its CRC is @, the sector's data give @"},
      {"size code 7", [](Bytes& b) { b[19] = 7; },
       "a sector header at byte 16: size code 7 is above 6"},
      {"encoding 3", [](Bytes& b) { b[24] = 3; },
       "sector data at byte 22: data encoding 3 is not 0, 1 or 2"},
      {"short data", [](Bytes& b) { b[22] = 0x00, b[23] = 0x01; },
       "sector data at byte 22: gives 255 bytes for a sector of 512"},
      {"truncated data", [](Bytes& b) { b.resize(300); }, "sector data at byte 22: ends early"},
      {"truncated header", [](Bytes& b) { b.resize(18); },
       "a sector header at byte 16: ends early"},
  };
  for (const bool advanced : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (advanced ? ", advanced" : ""));
      Bytes bytes = testing::teledisk::Write(good);
      c.damage(bytes);
      const Result<disk::Image> parsed = Parse(advanced ? Packed(bytes) : bytes);
      EXPECT_FALSE(parsed);
      std::string reason = c.reason;
      if (const size_t colon = reason.find(':'); advanced && reason.find("at byte") < colon) {
        reason.insert(colon, " of the expanded file");
      }
      // CRC values (@) are the file's business; the words and the offset are checked.
      std::string error = parsed.Reason();
      for (size_t at = 0; (at = reason.find('@', at)) != std::string::npos; ++at) {
        const size_t end = error.find('h', at);
        ASSERT_NE(end, std::string::npos) << error;
        error.replace(at, end + 1 - at, 1, '@');
      }
      EXPECT_EQ(error, reason) << parsed.Reason();
    }
  }
  Bytes cut = testing::teledisk::Write(good);
  cut.resize(7);
  EXPECT_EQ(Parse(cut).Reason(), "the header ends early at byte 7 of the 12-byte header");
}

// A file that stops after its last track without the end record is read
// whole, with a warning that says where it ends.
TEST(TeleDiskFormat, AFileWithoutItsEndRecordIsReadWithAWarning) {
  File file;
  file.tracks = {TrackRecord{0, 0, false, {{0, 0, 1, 2, 0, Counting(512, 0), 0}}}};
  for (const File::End end : {File::End::kByte, File::End::kNone}) {
    file.end = end;
    const Bytes bytes = testing::teledisk::Write(file);
    const Result<disk::Image> parsed = Parse(bytes);
    ASSERT_TRUE(parsed) << parsed.Reason();
    EXPECT_EQ(parsed->tracks.size(), 1u);
    if (end == File::End::kByte) {
      EXPECT_TRUE(parsed->warnings.empty());
    } else {
      EXPECT_EQ(parsed->warnings,
                std::vector<std::string>{"the file at byte " + std::to_string(bytes.size()) +
                                         ": ends without the end record after its last track"});
    }
  }
}

}  // namespace
}  // namespace mirrox::host::teledisk
