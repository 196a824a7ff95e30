// MAME's MFI files: sides written by the tests' own MFI writer (versions 2
// and 1, every format, from the index or from any angle of the side, so
// that a sector lies across the index) read back as their sectors through
// the flux codec; zones without flux read as a drive reads them; a file of
// half tracks read by its whole ones; the header MAME reads in the files
// the program writes, their sides decoded by the tests' own reader; a side
// that cannot be read a warning; and every malformed file refused with the
// byte it goes wrong at.

#include "host/archives/mfi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/codec/ibm_decoder.h"
#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_files.h"
#include "support/flux_sides.h"
#include "support/flux_tracks.h"
#include "support/images.h"

namespace mirrox::host::mfi {
namespace {

namespace flux = testing::flux;
namespace files = testing::flux_files;
using disk::SectorState;
using testing::flux_sides::Shape;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kNeutral = 1u << 28, kDamaged = 2u << 28, kEnd = 3u << 28;

Result<disk::Image> ReadBytes(const Bytes& bytes, bool check = false) {
  const SpanSource source(bytes);
  return Read(source, {check, false});
}

// The clock of a file's positions, as the drive of the shape turns.
uint32_t TurnHz(const Shape& shape) {
  return static_cast<uint32_t>(uint64_t{files::kMfiTurn} * shape.recording.rpm / 60);
}

// The header MAME gives the format: its own drive's form factor, and the
// variant of its sides and density.
files::MfiFile HeaderOf(const platform::DisketteFormat& format) {
  files::MfiFile file;
  file.cylinders = format.tracks;
  file.heads = format.heads;
  file.formFactor =
      platform::FiveAndAQuarterInch(platform::OwnDriveOf(format).type) ? "525 " : "35  ";
  file.variant = format.heads == 1            ? "SSDD"
                 : format.dataRateKbps == 250 ? "DSDD"
                 : format.dataRateKbps == 500 ? "DSHD"
                                              : "DSED";
  return file;
}

// One revolution of each side, from the index or from an angle of the seed's.
files::MfiFile FileOf(const disk::Image& image, const Shape& shape, bool from_anywhere,
                      const flux::Damage& damage = {}) {
  files::MfiFile file = HeaderOf(*shape.format);
  for (const disk::Track& track : image.tracks) {
    flux::Turning turning;
    turning.sampleHz = TurnHz(shape);
    turning.fromIndex = !from_anywhere;
    turning.jitter = flux::Jitter::kNormal;
    turning.jitterNs = 0.05 * codec::CellNs(shape.recording, shape.recording.rpm);
    turning.seed = track.cylinder * 2u + track.head + 1;
    // A side from any angle fills the turn, as it does on a diskette; the
    // encoder's whole bytes fall a little short of it.
    if (from_anywhere) {
      turning.speed =
          static_cast<double>(shape.layout.trackBytes) * 16 *
          codec::TicksOf(codec::CellNs(shape.recording, shape.recording.rpm), turning.sampleHz) /
          files::kMfiTurn;
    }
    file.sides[{track.cylinder, track.head}] =
        files::WordsOf(flux::FluxOfTrack(track, shape.layout, turning, damage));
  }
  return file;
}

class MfiFormatTest : public ::testing::TestWithParam<platform::DisketteFormat> {};

TEST_P(MfiFormatTest, SidesOfEitherVersionReadAsTheirSectors) {
  const platform::DisketteFormat& format = GetParam();
  const Shape own = testing::flux_sides::OwnShape(format);
  const disk::Image image = testing::flux_sides::NoiseImage(own, {0, 1, format.tracks - 1u});
  // Version 1's runs hold a side from the index, where its magnetisation
  // turns back to what it began with; a side cut at any angle may not.
  const struct {
    bool firstVersion, fromAnywhere;
  } kinds[] = {{false, false}, {false, true}, {true, false}};
  for (const auto [first_version, from_anywhere] : kinds) {
    {
      SCOPED_TRACE(std::string(first_version ? "version 1" : "version 2") +
                   (from_anywhere ? ", from any angle" : ", from the index"));
      files::MfiFile file = FileOf(image, own, from_anywhere);
      file.firstVersion = first_version;
      const Result<disk::Image> read = ReadBytes(files::MfiBytes(file));
      ASSERT_TRUE(read) << read.Reason();
      EXPECT_EQ(testing::flux_sides::Differences(*read, image), "");
      EXPECT_TRUE(read->warnings.empty());
      for (const disk::Track& track : read->tracks) {
        EXPECT_EQ(track.recording, own.recording);
        for (const disk::Sector& sector : track.sectors) EXPECT_EQ(sector.reading, 0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MfiFormatTest, ::testing::ValuesIn(platform::kDisketteFormats),
                         testing::FormatName);

TEST(MfiFiles, WrittenFilesHaveTheHeaderMameReads) {
  struct Case {
    uint16_t kiloBytes;
    uint8_t driveType;
    const char* formFactor;
    const char* variant;
  } cases[] = {
      {160, platform::k360, "525 ", "SSDD"},   {180, platform::k1440, "525 ", "SSDD"},
      {360, platform::k360, "525 ", "DSDD"},   {360, platform::k1200, "525 ", "DSDD"},
      {720, platform::k1440, "35  ", "DSDD"},  {1200, platform::k1200, "525 ", "DSHD"},
      {1440, platform::k1440, "35  ", "DSHD"}, {1680, platform::k2880, "35  ", "DSHD"},
      {1722, platform::k1440, "35  ", "DSHD"}, {2880, platform::k2880, "35  ", "DSED"},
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
    const files::MfiFile file = files::ParseMfi(bytes);
    EXPECT_EQ(file.cylinders, format.tracks);
    EXPECT_EQ(file.heads, format.heads);
    EXPECT_EQ(file.formFactor, c.formFactor);
    EXPECT_EQ(file.variant, c.variant);
    ASSERT_EQ(file.sides.size(), image.tracks.size()) << "the sides between are unformatted";
    for (const disk::Track& want : image.tracks) {
      SCOPED_TRACE("cylinder " + std::to_string(want.cylinder) + " head " +
                   std::to_string(want.head));
      const std::vector<uint32_t>& words = file.sides.at({want.cylinder, want.head});
      uint64_t turned = 0;
      for (const uint32_t word : words) {
        EXPECT_EQ(word >> 28, 0u) << "flux changes only";
        turned += word & 0x0FFFFFFF;
      }
      EXPECT_LT(turned, files::kMfiTurn);
      EXPECT_GT(turned, files::kMfiTurn * 99 / 100) << "the side fills the turn";
      const disk::FluxStream stream = files::RevolutionOfWords(words, TurnHz(shape));
      const disk::Track read = codec::ReadTrack(stream, want.cylinder, want.head,
                                                {shape.recording, shape.recording.rpm, false});
      EXPECT_EQ(flux::Differences(read.sectors, want.sectors), "");
    }
    const Result<disk::Image> back = ReadBytes(bytes);
    ASSERT_TRUE(back) << back.Reason();
    EXPECT_EQ(testing::flux_sides::Differences(*back, image), "");
  }
}

// The words with a zone of `kind` from `from` to `to` (positions in units
// of the turn) in place of the flux changes there.
std::vector<uint32_t> WithZone(const std::vector<uint32_t>& words, uint32_t kind, uint32_t from,
                               uint32_t to) {
  std::vector<std::pair<uint32_t, uint32_t>> placed;  // position, kind
  uint32_t at = 0;
  for (const uint32_t word : words) {
    at += word & 0x0FFFFFFF;
    if (at < from || at > to) placed.push_back({at, word & 0xF0000000});
  }
  placed.push_back({from, kind});
  placed.push_back({to, kEnd});
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> zoned;
  uint32_t last = 0;
  for (const auto& [position, word_kind] : placed) {
    zoned.push_back(word_kind | (position - last));
    last = position;
  }
  return zoned;
}

// Where a side has no flux a drive finds nothing: a zone over a sector's
// data leaves its data unread, over its ID the sector unfound; version 1's
// runs without magnetisation read as version 2's zones do.
TEST(MfiFiles, ZonesWithoutFluxReadAsNoFlux) {
  const platform::DisketteFormat& format = testing::FormatOf(720);
  const Shape shape = testing::flux_sides::OwnShape(format);
  const disk::Image image = testing::flux_sides::NoiseImage(shape, {0});
  const Result<codec::Cells> cells = codec::EncodeCells(image.tracks.front(), shape.layout);
  ASSERT_TRUE(cells);
  const std::vector<codec::FoundSector> found = codec::FindSectors(*cells, true);
  ASSERT_EQ(found.size(), 9u);
  const double units = codec::TicksOf(codec::CellNs(shape.recording, 300), TurnHz(shape));
  auto unit_of = [&](size_t cell) {
    return static_cast<uint32_t>(static_cast<double>(cell) * units);
  };
  constexpr size_t kDataCells = (512 + 2) * 16;
  constexpr size_t kIdCells = (3 + 1 + 4 + 2) * 16;
  files::MfiFile file = FileOf(image, shape, false);
  for (const uint32_t kind : {kNeutral, kDamaged}) {
    std::vector<uint32_t>& words = file.sides.at({0, 0});
    words =
        WithZone(words, kind, unit_of(found[2].endCell - kDataCells), unit_of(found[2].endCell));
    words = WithZone(words, kind, unit_of(found[5].idCell), unit_of(found[5].idCell + kIdCells));
  }
  for (const bool first_version : {false, true}) {
    SCOPED_TRACE(first_version ? "version 1" : "version 2");
    file.firstVersion = first_version;
    const Result<disk::Image> read = ReadBytes(files::MfiBytes(file));
    ASSERT_TRUE(read) << read.Reason();
    const disk::Track* side = disk::FindTrack(*read, 0, 0);
    ASSERT_NE(side, nullptr);
    std::vector<uint8_t> records;
    for (const disk::Sector& sector : side->sectors) {
      records.push_back(sector.id.record);
      SCOPED_TRACE("sector " + std::to_string(sector.id.record));
      if (sector.id.record == 3) {
        EXPECT_NE(sector.state, SectorState::kGood);
      } else {
        EXPECT_EQ(sector.state, SectorState::kGood);
        EXPECT_EQ(sector.data, image.tracks.front().sectors[sector.id.record - 1u].data);
      }
    }
    EXPECT_EQ(records, (std::vector<uint8_t>{1, 2, 3, 4, 5, 7, 8, 9}));
  }
}

TEST(MfiFiles, AFileOfHalfTracksIsReadByItsWholeOnes) {
  const platform::DisketteFormat& format = testing::FormatOf(720);
  const Shape shape = testing::flux_sides::OwnShape(format);
  const disk::Image whole = testing::flux_sides::NoiseImage(shape, {0, 1, 2});
  files::MfiFile file = HeaderOf(format);
  file.cylinders = 3 | 1u << 30;
  for (const auto& [side, words] : FileOf(whole, shape, false).sides) {
    file.sides[{side.first * 2, side.second}] = words;
  }
  // Between the tracks the head reads a little of each, here the other side's.
  for (const auto& [side, words] : FileOf(whole, shape, false).sides) {
    file.sides[{side.first * 2 + 1, 1 - side.second}] = words;
  }
  const Result<disk::Image> read = ReadBytes(files::MfiBytes(file));
  ASSERT_TRUE(read) << read.Reason();
  EXPECT_EQ(testing::flux_sides::Differences(*read, whole), "");
}

TEST(MfiFiles, ASideThatCannotBeReadIsAWarning) {
  const Shape shape = testing::flux_sides::OwnShape(testing::FormatOf(720));
  const disk::Image image = testing::flux_sides::NoiseImage(shape, {0, 1});
  const files::MfiFile file = FileOf(image, shape, false);
  const Bytes good = files::MfiBytes(file);
  auto side_at = [&](size_t entry) { return files::LongAt(good, 32 + entry * 16); };
  auto spoilt = [&](size_t entry) {
    Bytes bytes = good;
    bytes[side_at(entry) + 2] ^= 0x55;
    return bytes;
  };
  auto words_of = [&](std::vector<uint32_t> words) {
    files::MfiFile changed = file;
    changed.sides[{1, 0}] = std::move(words);
    return files::MfiBytes(changed);
  };
  std::vector<uint32_t> past_the_turn = file.sides.at({1, 0});
  past_the_turn.push_back(files::kMfiTurn / 2);
  std::vector<uint32_t> unknown_kind = file.sides.at({1, 0});
  unknown_kind[100] |= 5u << 28;
  const std::string entry2 = "cylinder 1 head 0 (entry at byte 64)";
  const struct {
    const char* name;
    Bytes bytes;
    std::string warning;
  } cases[] = {
      {"spoilt zlib data", spoilt(2),
       entry2 + ": " + std::to_string(files::LongAt(good, 64 + 4)) + " bytes at byte " +
           std::to_string(side_at(2)) + " do not inflate to its " +
           std::to_string(files::LongAt(good, 64 + 8)) +
           " (zlib: data error); read as never formatted"},
      {"a word past the turn", words_of(past_the_turn),
       entry2 + ": cell " + std::to_string(past_the_turn.size() - 1) +
           " lies past the end of the revolution; read as never formatted"},
      {"a word of an unknown kind", words_of(unknown_kind),
       entry2 + ": cell 100 is of kind 5; read as never formatted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<disk::Image> read = ReadBytes(c.bytes);
    ASSERT_TRUE(read) << read.Reason();
    EXPECT_EQ(read->warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(disk::FindTrack(*read, 1, 0), nullptr);
    EXPECT_NE(disk::FindTrack(*read, 1, 1), nullptr);
    // The check decodes cylinder 0 alone, which reads.
    EXPECT_TRUE(ReadBytes(c.bytes, true));
  }
  // On cylinder 0 the check finds it, and says so.
  const Result<disk::Image> checked = ReadBytes(spoilt(0), true);
  EXPECT_EQ(checked.Reason(),
            "cylinder 0 head 0 (entry at byte 32): " + std::to_string(files::LongAt(good, 32 + 4)) +
                " bytes at byte " + std::to_string(side_at(0)) + " do not inflate to its " +
                std::to_string(files::LongAt(good, 32 + 8)) + " (zlib: data error)");
}

TEST(MfiFiles, MalformedFilesAreRefusedWithTheByteTheyGoWrongAt) {
  const Shape shape = testing::flux_sides::OwnShape(testing::FormatOf(360));
  const disk::Image image = testing::flux_sides::NoiseImage(shape, {0, 1});
  files::MfiFile file = FileOf(image, shape, false);
  const Bytes good = files::MfiBytes(file);
  auto with_long = [&](size_t at, uint32_t value) {
    Bytes changed = good;
    for (int shift = 0; shift < 32; shift += 8) {
      changed[at + static_cast<size_t>(shift / 8)] = static_cast<uint8_t>(value >> shift);
    }
    return changed;
  };
  // Flux of no PC diskette: intervals of no recording's cells.
  files::MfiFile noise = file;
  for (auto& [side, words] : noise.sides) {
    for (size_t i = 0; i < words.size(); ++i)
      words[i] = 1000 + static_cast<uint32_t>(i * 7919 % 5000);
  }
  const std::string entry2 = "cylinder 1 head 0 (entry at byte 64)";
  const struct {
    const char* name;
    Bytes bytes;
    std::string reason;
  } cases[] = {
      {"a cut header", Bytes(good.begin(), good.begin() + 20),
       "the 32-byte header ends at byte 20"},
      {"another signature", with_long(0, 0x454D414E), "no \"MAMEFLOPPYIMAGE\" at the start"},
      {"85 cylinders", with_long(16, 85), "at byte 16: 85 cylinders, more than 84"},
      {"resolution 3", with_long(16, 40 | 3u << 30),
       "at byte 16: track resolution 3 (0 whole, 1 half, 2 quarter tracks)"},
      {"3 heads", with_long(20, 3), "at byte 20: 3 heads, more than 2"},
      {"a cut table", Bytes(good.begin(), good.begin() + 100),
       "the track table of 80 entries at byte 32 runs past the end of the file"},
      {"cells of 3 bytes", with_long(64 + 8, 4001),
       entry2 + ": 4001 bytes of cells, not a whole number of at most 2000000 32-bit cells"},
      {"2,000,001 cells", with_long(64 + 8, 8'000'004),
       entry2 + ": 8000004 bytes of cells, not a whole number of at most 2000000 32-bit cells"},
      {"cells past the end", with_long(64 + 4, static_cast<uint32_t>(good.size())),
       entry2 + ": " + std::to_string(good.size()) + " bytes at byte " +
           std::to_string(files::LongAt(good, 64)) + " run past the end of the file"},
      {"flux of no PC diskette", files::MfiBytes(noise),
       "no IBM address marks on cylinder 0: the flux is of no PC diskette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool check : {true, false}) EXPECT_EQ(ReadBytes(c.bytes, check).Reason(), c.reason);
  }
}

}  // namespace
}  // namespace mirrox::host::mfi
