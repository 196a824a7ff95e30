// The address-mark decoder on cells: what the PLL finds on its way is what a
// search of the cells finds; a spoilt ID is passed over, a spoilt data field
// kept as read, a field cut off by the end of the cells not read.

#include "host/codec/ibm_decoder.h"

#include <gtest/gtest.h>

#include "host/codec/ibm_encoder.h"
#include "host/codec/pll.h"
#include "host/codec/track_reader.h"
#include "support/flux_tracks.h"

namespace mirrox::host::codec {
namespace {

namespace flux = testing::flux;
using disk::SectorState;

const disk::Recording kHighDensity{500, true, 300};
const Layout kLayout{12500, 0x6C};

// A data cell of byte `at` of the field that begins at `cell`, flipped.
void SpoilByte(Cells& cells, size_t cell, size_t at) {
  const size_t data_cell = cell + at * 16 + 1;
  cells.bits[data_cell / 8] =
      static_cast<uint8_t>(cells.bits[data_cell / 8] ^ 0x80u >> data_cell % 8);
}

TEST(IbmDecoder, TheSyncsThePllFindsAreThoseInTheCells) {
  const disk::Track track = flux::NoiseTrack(40, 0, 18, kHighDensity);
  flux::Turning turning;
  turning.revolutions = 2.3;
  turning.jitter = flux::Jitter::kNormal;
  turning.jitterNs = 70;
  const disk::FluxStream stream = flux::FluxOfTrack(track, kLayout, turning);
  Pll pll(TicksOf(CellNs(kHighDensity, 300), turning.sampleHz), kQuickPll, true);
  pll.Feed(stream.intervals);
  const PllCells& out = pll.Output();
  const std::vector<FoundSector> searched = FindSectors(out.cells, true);
  EXPECT_EQ(FindSectors(out.cells, true, out.syncs), searched);
  EXPECT_GE(searched.size(), size_t{36});
  ASSERT_TRUE(FirstIdCell(out.cells, true, out.syncs));
  EXPECT_EQ(*FirstIdCell(out.cells, true, out.syncs), searched.front().idCell);
  EXPECT_FALSE(FirstIdCell(BlankCells(100000), true, {}));
}

TEST(IbmDecoder, PassesOverASpoiltIdAndKeepsASpoiltDataFieldAsRead) {
  for (const bool mfm : {true, false}) {
    SCOPED_TRACE(mfm ? "MFM" : "FM");
    const disk::Recording recording{500, mfm, 300};
    const disk::Track track = flux::NoiseTrack(3, 0, mfm ? 9 : 5, recording, mfm ? 2 : 1);
    Cells cells = *EncodeCells(track, {CellsPerRevolution(recording) / 16, 0x30});
    const std::vector<FoundSector> clean = FindSectors(cells, mfm);
    ASSERT_EQ(clean.size(), track.sectors.size());
    // The ID field of the third sector: its record number after the mark.
    const size_t mark_bytes = mfm ? 4 : 1;
    SpoilByte(cells, clean[2].idCell, mark_bytes + 2);
    // The data of the fourth: its tenth byte.
    const size_t data = clean[3].endCell - (track.sectors[3].data.size() + 2) * 16;
    SpoilByte(cells, data, 9);
    std::vector<disk::Sector> want = track.sectors;
    want[3].state = SectorState::kBadData;
    want[3].data[9] ^= 0x80;
    want.erase(want.begin() + 2);
    std::vector<disk::Sector> found;
    for (const FoundSector& sector : FindSectors(cells, mfm)) found.push_back(sector.sector);
    EXPECT_EQ(flux::Differences(found, want), "");
  }
}

TEST(IbmDecoder, ADataFieldCutOffByTheEndOfTheCellsIsNotRead) {
  const disk::Track track = flux::NoiseTrack(0, 0, 18, kHighDensity);
  const Cells cells = *EncodeCells(track, kLayout);
  const std::vector<FoundSector> whole = FindSectors(cells, true);
  Cells cut = cells;
  cut.count = whole[4].endCell - 100;
  const std::vector<FoundSector> found = FindSectors(cut, true);
  ASSERT_EQ(found.size(), size_t{5});
  EXPECT_EQ(found[3], whole[3]);
  EXPECT_EQ(found[4].sector.state, SectorState::kNotRead);
  EXPECT_TRUE(found[4].sector.data.empty());
  EXPECT_EQ(found[4].idCell, whole[4].idCell);
}

TEST(IbmDecoder, ReadsCellsPackedAsHfeKeepsThem) {
  const disk::Track track = flux::NoiseTrack(0, 1, 18, kHighDensity);
  const Cells cells = *EncodeCells(track, kLayout);
  const disk::Track back = DecodeCells(CellsOfLsbFirst(LsbFirstOf(cells)), 0, 1, kHighDensity);
  EXPECT_EQ(flux::Differences(back.sectors, track.sectors), "");
}

}  // namespace
}  // namespace mirrox::host::codec
