// The picture's cells for a known pattern of damage: each sector's cell has
// its outcome's class and fill, in the right place, named by its title.

#include "host/report/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "support/test_pc.h"

namespace mirrox::host {
namespace {

struct Cell {
  std::string className, fill;
  int x, y, size;
};

// The cell whose title names the cylinder, head and sector.
Cell CellOf(const std::string& svg, int cylinder, int head, int sector) {
  const std::regex cell(
      "<rect class=\"([a-z-]+)\" x=\"([0-9]+)\" y=\"([0-9]+)\" width=\"([0-9]+)\" "
      "height=\"[0-9]+\" fill=\"([^\"]+)\"[^>]*><title>Cylinder " +
      std::to_string(cylinder) + ", head " + std::to_string(head) + ", sector " +
      std::to_string(sector) + ": [a-z ,]+( \\([^)]*\\))?</title>");
  std::smatch match;
  if (!std::regex_search(svg, match, cell)) return {};
  return {match[1], match[5], std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
}

// The picture as xmllint reads it: well-formed XML, whatever it names.
void ExpectWellFormed(const std::string& svg) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "p.svg").string();
  std::ofstream(path, std::ios::binary) << svg;
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>&1").c_str()), 0);
}

CycleRecord Cycle(uint8_t tracks, uint8_t heads, uint8_t sectors) {
  CycleRecord cycle;
  cycle.source = {'A', "ImageDisk file", "old.imd"};
  cycle.format = RecognisedFormat{
      {tracks, heads, sectors, static_cast<uint16_t>(tracks * heads * sectors),
       static_cast<uint16_t>(sectors * 512), uint32_t{tracks} * heads * sectors * 512},
      0xF0};
  cycle.label = "ARCHIVE";
  cycle.sectors.assign(size_t{tracks} * heads * sectors, SectorState::kGood);
  return cycle;
}

size_t Index(const CycleRecord& cycle, int cylinder, int head, int sector) {
  return static_cast<size_t>((cylinder * cycle.format->geometry.heads + head) *
                                 cycle.format->geometry.sectorsPerTrack +
                             sector - 1);
}

TEST(PictureTest, EachCellShowsItsSectorsOutcome) {
  struct Damage {
    int cylinder, head, sector;
    SectorState state;
  };
  const Damage damage[] = {{5, 0, 3, SectorState::kNotFound},
                           {9, 1, 7, SectorState::kBadData},
                           {12, 0, 2, SectorState::kDeleted},
                           {79, 1, 18, SectorState::kNotRead},
                           {0, 0, 1, SectorState::kGood}};
  CycleRecord cycle = Cycle(80, 2, 18);
  for (const Damage& d : damage)
    cycle.sectors[Index(cycle, d.cylinder, d.head, d.sector)] = d.state;
  const std::string svg = PictureSvg(cycle, {"Sector not found (Cylinder: 5, Head: 0)"});
  ExpectWellFormed(svg);
  const Cell good = CellOf(svg, 0, 0, 1);
  for (const Damage& d : damage) {
    SCOPED_TRACE(std::string(NameOf(d.state)) + " at " + std::to_string(d.cylinder) + "/" +
                 std::to_string(d.head) + "/" + std::to_string(d.sector));
    const Cell c = CellOf(svg, d.cylinder, d.head, d.sector);
    EXPECT_EQ(c.className, NameOf(d.state));
    EXPECT_EQ(c.fill, FillOf(CellKindOf(d.state)));
    EXPECT_GE(c.size, 5);
    // Cylinders across, sectors down, the second head's band below the first.
    EXPECT_EQ(c.x - good.x, d.cylinder * (CellOf(svg, 1, 0, 1).x - good.x));
    EXPECT_EQ(c.y > CellOf(svg, 0, 0, 18).y, d.head == 1);
  }
  // Five outcomes, five fills; the damaged ones patterned, so no hue alone tells them.
  std::set<std::string> fills;
  for (CellKind kind :
       {CellKind::kGood, CellKind::kBadData, CellKind::kDeleted, CellKind::kDeletedBadData,
        CellKind::kNotFound, CellKind::kNotRead, CellKind::kFailedSide, CellKind::kNotTried}) {
    fills.insert(FillOf(kind));
  }
  EXPECT_EQ(fills.size(), 8u) << "every kind of cell its own fill";
  for (const char* pattern : {"bad-data", "deleted", "not-found"}) {
    EXPECT_NE(svg.find(std::string("<pattern id=\"") + pattern + "\""), std::string::npos);
  }
  EXPECT_NE(svg.find("label ARCHIVE"), std::string::npos);
  EXPECT_NE(svg.find("mirrox: Sector not found (Cylinder: 5, Head: 0)"), std::string::npos);
}

// A side that failed with nothing read further is one failed side, counted as
// a side; a sector a source map never tried is not tried; a merged read names
// each reading, and each cell the reading that gave it.
TEST(PictureTest, FailedSidesUntriedSectorsAndReadingsHaveTheirOwnWords) {
  CycleRecord cycle = Cycle(40, 2, 9);
  for (int s = 1; s <= 9; ++s) cycle.sectors[Index(cycle, 3, 1, s)] = SectorState::kBadData;
  cycle.failedSides = {{3, 1}};
  cycle.sectors[Index(cycle, 7, 0, 2)] = SectorState::kNotFound;
  cycle.notTried = {static_cast<uint32_t>(Index(cycle, 7, 0, 2))};
  cycle.readingPaths = {"first.img", "sec\x01ond\xf8<&>.img"};
  cycle.readingOf.assign(cycle.sectors.size(), 1);
  cycle.readingOf[Index(cycle, 10, 0, 4)] = 2;
  const std::string svg = PictureSvg(cycle, {});
  ExpectWellFormed(svg);
  EXPECT_EQ(CellOf(svg, 3, 1, 5).className, "failed-side");
  EXPECT_EQ(CellOf(svg, 7, 0, 2).className, "not-tried");
  EXPECT_NE(svg.find(">failed side (1)<"), std::string::npos) << "counted as one side";
  EXPECT_NE(svg.find(">bad data (0)<"), std::string::npos);
  EXPECT_NE(svg.find(">not tried (1)<"), std::string::npos);
  // A name with a control character, a byte that is no UTF-8 and markup.
  const std::string second = "sec\xEF\xBF\xBDond\xEF\xBF\xBD&lt;&amp;&gt;.img";
  EXPECT_NE(svg.find("Readings: 1 first.img, 2 " + second), std::string::npos);
  EXPECT_NE(svg.find("Cylinder 10, head 0, sector 4: good (reading 2: " + second + ")"),
            std::string::npos);
  EXPECT_NE(svg.find("Cylinder 0, head 0, sector 1: good (reading 1: first.img)"),
            std::string::npos)
      << "the first reading named too";
}

TEST(PictureTest, CellsStayReadableAtEveryFormat) {
  // A layout of 320 cells against one of 2880; the same bounds on size, gap and width must hold
  // for both.
  for (auto [tracks, heads, sectors] : {std::tuple{40, 1, 8}, std::tuple{80, 2, 18}}) {
    SCOPED_TRACE(std::to_string(tracks) + " cylinders");
    const CycleRecord cycle = Cycle(static_cast<uint8_t>(tracks), static_cast<uint8_t>(heads),
                                    static_cast<uint8_t>(sectors));
    const std::string svg = PictureSvg(cycle, {});
    const Cell first = CellOf(svg, 0, 0, 1);
    const Cell next = CellOf(svg, 1, 0, 1);
    EXPECT_GE(first.size, 5);
    EXPECT_GE(next.x - first.x - first.size, 2) << "a gap between the cells";
    // The last cylinder has the rightmost cells, so its left edge bounds the width of the grid.
    EXPECT_LE(CellOf(svg, tracks - 1, heads - 1, sectors).x, 1000);
  }
}

}  // namespace
}  // namespace mirrox::host
