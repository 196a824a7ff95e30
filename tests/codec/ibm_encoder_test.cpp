// The encoder against the IBM layout's own numbers: the cell words and CRCs
// the field knows the marks by, gap 3 shortened to fit, refusals; the flux
// of cells with write precompensation, and the revolutions joined.

#include "host/codec/ibm_encoder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_tracks.h"

namespace mirrox::host::codec {
namespace {

namespace flux = testing::flux;
using disk::SectorState;

// The 16 cells of byte `at` of a track, first cell highest.
unsigned WordOf(const Cells& cells, size_t at) {
  return unsigned{cells.bits[2 * at]} << 8 | cells.bits[2 * at + 1];
}
// Its data bits: every second cell, from the second.
unsigned DataOf(const Cells& cells, size_t at) {
  unsigned byte = 0;
  for (int bit = 7; bit >= 0; --bit) byte = byte << 1 | (WordOf(cells, at) >> (2 * bit) & 1);
  return byte;
}

disk::Sector SectorOf(uint8_t record, uint8_t size_code, SectorState state, uint8_t fill) {
  return {{0, 0, record, size_code}, state, std::vector<uint8_t>(128u << size_code, fill), 0};
}

TEST(IbmEncoder, LaysOutTheMarksAndCrcsAsTheFieldKnowsThem) {
  struct Mark {
    size_t byte;
    unsigned word;
  };
  struct Case {
    const char* name;
    disk::Recording recording;
    uint8_t sizeCode;
    std::vector<Mark> marks;
    size_t idCrcAt;
    unsigned idCrc;  // CRC-CCITT from FFFFh over the mark (and MFM's A1h bytes) and the ID
  } cases[] = {
      // Gap 4a of 4Eh, twelve 00h, C2h C2h C2h with their missing clock, the
      // index mark FCh, gap 1; then twelve 00h, A1h A1h A1h, FEh and the ID.
      {"MFM",
       {500, true, 300},
       2,
       {{0, 0x9254},
        {79, 0x9254},
        {80, 0xAAAA},
        {92, 0x5224},
        {94, 0x5224},
        {95, 0x5552},
        {96, 0x9254},
        {146, 0xAAAA},
        {158, 0x4489},
        {160, 0x4489},
        {161, 0x5554}},
       166,
       0xCA6F},
      // Gap 4a of FFh, six 00h, FCh with clock D7h, gap 1; six 00h, FEh with
      // clock C7h and the ID; after gap 2 the data mark FBh with clock C7h.
      {"FM",
       {250, false, 300},
       0,
       {{0, 0xFFFF},
        {40, 0xAAAA},
        {46, 0xF77A},
        {47, 0xFFFF},
        {73, 0xAAAA},
        {79, 0xF57E},
        {86, 0xFFFF},
        {97, 0xAAAA},
        {103, 0xF56F}},
       84,
       0xD2C3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const disk::Track track{0, 0, c.recording, {SectorOf(1, c.sizeCode, SectorState::kGood, 0)}};
    const uint32_t track_bytes = CellsPerRevolution(c.recording) / 16;
    const Result<Cells> cells = EncodeCells(track, {track_bytes, 0x1B});
    ASSERT_TRUE(cells) << cells.Reason();
    EXPECT_EQ(cells->count, size_t{track_bytes} * 16);
    for (const Mark& mark : c.marks) {
      EXPECT_EQ(WordOf(*cells, mark.byte), mark.word) << "byte " << mark.byte;
    }
    EXPECT_EQ(DataOf(*cells, c.idCrcAt) << 8 | DataOf(*cells, c.idCrcAt + 1), c.idCrc);
    EXPECT_EQ(WordOf(*cells, track_bytes - 1), WordOf(*cells, 0)) << "gap 4b to the end";
  }
}

TEST(IbmEncoder, WritesEachSectorStateAsTheControllerWouldFindIt) {
  for (const bool mfm : {true, false}) {
    SCOPED_TRACE(mfm ? "MFM" : "FM");
    const disk::Recording recording{500, mfm, 300};
    disk::Track track{0, 0, recording, {}};
    const SectorState states[] = {SectorState::kGood,     SectorState::kBadData,
                                  SectorState::kDeleted,  SectorState::kDeletedBadData,
                                  SectorState::kNotFound, SectorState::kNotRead};
    uint8_t record = 1;
    for (const SectorState state : states) {
      track.sectors.push_back(SectorOf(record, 1, state, record));
      ++record;
    }
    const Result<Cells> cells = EncodeCells(track, {CellsPerRevolution(recording) / 16, 0x1B});
    ASSERT_TRUE(cells) << cells.Reason();
    // The sectors without data are left out; the others read as written.
    std::vector<disk::Sector> want(track.sectors.begin(), track.sectors.begin() + 4);
    EXPECT_EQ(flux::Differences(DecodeCells(*cells, 0, 0, recording).sectors, want), "");
  }
}

TEST(IbmEncoder, ShortensGap3ForACrowdedTrackAndRefusesWhatCannotFit) {
  const disk::Recording recording{500, true, 300};
  const Layout layout{12500, 0x6C};
  for (const uint8_t count : {uint8_t{18}, uint8_t{20}, uint8_t{21}}) {
    SCOPED_TRACE(std::to_string(count) + " sectors");
    const disk::Track track = flux::NoiseTrack(0, 0, count, recording);
    const Result<Cells> cells = EncodeCells(track, layout);
    ASSERT_TRUE(cells) << cells.Reason();
    EXPECT_EQ(flux::Differences(DecodeCells(*cells, 0, 0, recording).sectors, track.sectors), "");
  }
  const Result<Cells> crowded = EncodeCells(flux::NoiseTrack(7, 1, 22, recording), layout);
  EXPECT_EQ(crowded.Reason(), "cylinder 7 head 1: 22 sectors do not fit on a track of 12500 bytes");
  disk::Track huge = flux::NoiseTrack(7, 1, 1, recording, 6);
  huge.sectors[0].id.sizeCode = 7;
  EXPECT_EQ(EncodeCells(huge, {25000, 0x1B}).Reason(),
            "cylinder 7 head 1 sector 1: size code 7 is beyond 8192 bytes");
}

TEST(IbmEncoder, WritesFluxAtEachCellsCentreWithPrecompensationOnCrowdedChanges) {
  Cells cells = BlankCells(32);
  for (const size_t cell : {4u, 6u, 10u, 14u, 16u, 22u}) cells.Set(cell);
  // 1 µs cells on a 1 GHz clock, 100 ns of precompensation: a change with
  // a neighbour two cells before and none two after is written early, the
  // other way round late, one between neighbours alike or none on time.
  const disk::FluxStream plain = FluxOfCells(cells, {1'000'000'000, 1000, 0});
  EXPECT_EQ(plain.intervals, (std::vector<uint32_t>{4500, 2000, 4000, 4000, 2000, 6000}));
  EXPECT_EQ(plain.indexTicks, (std::vector<uint64_t>{0, 32000}));
  const disk::FluxStream shifted = FluxOfCells(cells, {1'000'000'000, 1000, 100});
  EXPECT_EQ(shifted.intervals, (std::vector<uint32_t>{4600, 1800, 4100, 4100, 1800, 6100}));

  // Joined into revolutions, every turn's changes lie as far from its index.
  const disk::FluxStream three = Revolutions(plain, 3);
  EXPECT_EQ(three.indexTicks, (std::vector<uint64_t>{0, 32000, 64000, 96000}));
  ASSERT_EQ(three.intervals.size(), 3 * plain.intervals.size());
  EXPECT_EQ(three.intervals[6], 32000 - 22500 + 4500);
  EXPECT_EQ(std::accumulate(three.intervals.begin(), three.intervals.end(), uint64_t{0}),
            2 * 32000 + 22500);
}

TEST(IbmEncoder, ItsFluxIsTheTestsTurningOfTheSameCellsFromTheIndex) {
  const disk::Recording recording{250, true, 300};
  const Layout layout{6250, 0x50};
  const Cells cells = *EncodeCells(flux::NoiseTrack(0, 0, 9, recording), layout);
  flux::Turning turning;
  turning.fromIndex = true;
  const disk::FluxStream made = flux::FluxOfCells(cells, CellNs(recording, 300), turning);
  const disk::FluxStream written =
      FluxOfCells(cells, {turning.sampleHz, CellNs(recording, 300), 0});
  EXPECT_EQ(written.intervals, made.intervals);
  EXPECT_EQ(written.indexTicks.front(), made.indexTicks.front());
}

TEST(Cells, ARevolutionOfCellsIsTheTrackOfTheFormatTable) {
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    for (const platform::DriveTypeRow& drive : platform::kDriveTypes) {
      if (!format.HeldBy(drive.type)) continue;
      SCOPED_TRACE(std::to_string(format.kiloBytes) + " KB in a " +
                   std::to_string(drive.kiloBytes) + " KB drive");
      const disk::Recording recording{platform::DataRateIn(format, drive.type), true, drive.rpm};
      EXPECT_EQ(CellsPerRevolution(recording) / 16, platform::TrackBytesIn(format, drive.type));
    }
  }
  // A revolution of a 300 rpm recording passes a 360 rpm drive's head in a
  // 360 rpm revolution; FM's cells at a rate are twice MFM's length.
  const disk::Recording double_density{250, true, 300};
  EXPECT_DOUBLE_EQ(CellNs(double_density, 360) * CellsPerRevolution(double_density),
                   1e9 * 60 / 360);
  EXPECT_DOUBLE_EQ(CellNs({250, false, 300}, 300), 2 * CellNs(double_density, 300));
  EXPECT_EQ(CellNs({0, true, 300}, 300), 0);
}

TEST(Cells, PackTheOtherWayRoundForHfe) {
  Cells cells = BlankCells(12);
  for (const size_t cell : {0u, 3u, 8u, 11u}) cells.Set(cell);
  const std::vector<uint8_t> bytes = LsbFirstOf(cells);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x09, 0x09}));
  const Cells back = CellsOfLsbFirst(bytes);
  EXPECT_EQ(back.count, size_t{16});
  for (size_t cell = 0; cell < 16; ++cell) EXPECT_EQ(back.At(cell), cell < 12 && cells.At(cell));
}

}  // namespace
}  // namespace mirrox::host::codec
