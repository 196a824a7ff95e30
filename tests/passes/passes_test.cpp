/*
 * Checks the building blocks of the copy passes without a whole run of the program. The texts for
 * progress and damage and the byte compare are plain functions, tested from tables of values. The
 * format type is judged by the calls that reach the simulated BIOS. The last test drives the
 * passes by hand in the order they need: RecogniseSource() fills the diskette data of the context,
 * PassOf() makes a pass from that context, ReadPass() takes in the source, and WritePass() then
 * writes, and here also formats, the target.
 */
#include "passes/passes.h"

#include <gtest/gtest.h>

#include "control/context.h"
#include "diskette/recognise.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

// Kilobytes and percent lose their fraction: 4608 of 368640 bytes are 4.5 KB and 1.25%, shown as 4
// and 1%. The widths 6 and 4 make up for labels of 13 and 15 characters, so the numbers of all
// passes end in the same column. A number too long for its field, such as 20480 in a width of 4,
// pushes the rest along and is not cut.
TEST(PassesTest, ProgressLines) {
  struct Case {
    const char* label;
    int width;
    int32_t bytes;
    uint32_t capacity;
    const char* line;
  } cases[] = {
      {"  Reading... ", 6, 4608, 368640, "\r  Reading...      4 kb (1%)"},
      {"  Reading... ", 6, 368640, 368640, "\r  Reading...    360 kb (100%)"},
      {"  Comparing... ", 4, 368640, 368640, "\r  Comparing...  360 kb (100%)"},
      {"  Comparing... ", 4, 1474560, 1474560, "\r  Comparing... 1440 kb (100%)"},
      {"  Writing... ", 6, 9216, 1474560, "\r  Writing...      9 kb (0%)"},
      {"  Writing... ", 6, 1474560, 1474560, "\r  Writing...   1440 kb (100%)"},
      {"  Comparing... ", 4, 20 * 1024 * 1024, 1474560, "\r  Comparing... 20480 kb (1422%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ProgressLine(c.label, c.width, c.bytes, c.capacity), c.line);
  }
  // A length of zero is equal whatever the pointers are, null included.
  EXPECT_TRUE(BytesEqual(nullptr, nullptr, 0));
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  // The arrays differ only in their third byte, so the length alone decides between these two
  // results.
  EXPECT_TRUE(BytesEqual(a, b, 2));
  EXPECT_FALSE(BytesEqual(a, b, 3));
}

// A damaged side's line after its progress line: whole where it fits, else on
// a row of its own, its list cut short with "and N more"; never past 80 columns.
TEST(PassesTest, ADamagedSideLineFitsTheScreen) {
  std::vector<uint8_t> every_other;
  for (uint8_t s = 1; s <= 36; s += 2) every_other.push_back(s);
  std::vector<uint8_t> all(36);
  for (uint8_t s = 0; s < 36; ++s) all[s] = static_cast<uint8_t>(s + 1);
  // Gives the cursor column after a progress line. The leading carriage return takes no column,
  // hence the minus one.
  const auto column = [](int32_t bytes, uint32_t capacity) {
    return ProgressLine("  Reading... ", 6, bytes, capacity).size() - 1;
  };
  // The first line just fits: the progress text ends at column 27, the damage text has 53
  // characters, and together they make 80. For track 79, 29 and 54 make 83, so the text moves to a
  // row of its own. Runs of neighbours shrink to a range, as in 1-36, and where names are left out
  // the named sectors and "N more" still add up to all lost ones, as 6 and 12 do for 18.
  struct Case {
    uint8_t track, head;
    std::vector<uint8_t> lost;
    uint16_t status;
    size_t column;
    const char* line;
  } cases[] = {
      {2,
       1,
       {4, 5},
       0x10,
       column(27 * 1024, 368640),
       " - Track 2, Head 1: sectors 4-5 lost (CRC data error)\r\n"},
      // Exactly 80 columns.
      {7,
       0,
       {9},
       0x04,
       column(67 * 1024, 368640),
       " - Track 7, Head 0: sector 9 lost (Sector not found)\r\n"},
      {79,
       1,
       {18},
       0x04,
       column(1474560, 1474560),
       "\r\n - Track 79, Head 1: sector 18 lost (Sector not found)\r\n"},
      // Every other sector of the last side of a 2.88 MB diskette.
      {79, 1, every_other, 0x10, column(2949120, 2949120),
       "\r\n - Track 79, Head 1: sectors 1, 3, 5, 7, 9, 11 and 12 more lost (CRC data error)\r\n"},
      {0, 0, every_other, 0x02, column(36 * 512, 2949120),
       "\r\n - Track 0, Head 0: sectors 1, 3, 5, 7 and 14 more lost (Address mark not found)\r\n"},
      {79, 1, all, 0x10, column(2949120, 2949120),
       "\r\n - Track 79, Head 1: sectors 1-36 lost (CRC data error)\r\n"},
      {40,
       0,
       {1, 2, 3, 5, 7, 8, 9, 20, 30, 31},
       0x04,
       column(1474560 / 2, 1474560),
       "\r\n - Track 40, Head 0: sectors 1-3, 5, 7-9, 20, 30-31 lost (Sector not found)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = SideLine(c.track, c.head, c.lost, c.status, c.column);
    EXPECT_EQ(line, c.line);
    const bool own_row = line.starts_with("\r\n");
    const size_t start = own_row ? 0 : c.column;
    // The line break at the end, and on an own row the one in front as well, are characters but no
    // columns, so 2 or 4 come off the length.
    EXPECT_LE(start + line.size() - (own_row ? 4 : 2), 80u);
  }
}

// Neither the drive nor the diskette settles the type alone: 360 KB gives 1, 2 or 4 depending on
// the drive, and a 1440 KB drive gives 4 for 720 KB but 3 for the larger formats.
TEST(PassesTest, FormatTypeForEachDriveType) {
  struct Case {
    uint8_t driveType;
    uint16_t kiloBytes;
    uint8_t formatType;
  } cases[] = {
      {1, 360, 1},  {2, 360, 2},  {2, 1200, 3}, {2, 720, 3},  {3, 360, 4},
      {3, 720, 4},  {4, 1440, 3}, {4, 720, 4},  {4, 1680, 3}, {4, 1722, 3},
      {5, 2880, 3}, {5, 1440, 3}, {5, 1680, 3}, {5, 720, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("drive type " + std::to_string(c.driveType) + ", " + std::to_string(c.kiloBytes) +
                 " KB");
    TestPc t;
    t.pc.bios.AttachDrive(1, c.driveType);
    const Format& f = FormatOf(c.kiloBytes);
    DiskGeometry g;
    g.tracks = f.tracks;
    g.sectorsPerTrack = f.sectorsPerTrack;
    SetFormatType(t.pc, g, 1);
    // The comparison with a list of one element also demands that the BIOS is asked exactly once.
    EXPECT_EQ(FormatTypesSet(t.pc.bios), std::vector<uint8_t>{c.formatType});
  }
  TestPc t;
  t.pc.bios.modelByte = 0xFF;
  t.pc.bios.AttachDrive(1, 4);
  SetFormatType(t.pc, DiskGeometry{},
                1);  // the old machine's answer is type 1; nothing reaches the BIOS
  EXPECT_TRUE(FormatTypesSet(t.pc.bios).empty());
}

TEST(PassesTest, FormattingListsAndSingleSidedSources) {
  TestPc t;
  Context ctx(t.pc);
  t.pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  t.Insert(0, FormattedMedium(180));
  platform::MemoryMedium* target = t.Insert(1, platform::MemoryMedium{});
  RecogniseSource(t.pc, ctx.diskette, 0, false);
  Pass pass = PassOf(ctx);
  ReadPass(pass, 0);
  // The flag is set between the passes, so only the write sees it; the target is a blank medium
  // that has no sectors until it is formatted.
  ctx.diskette.formatTarget = true;
  WritePass(pass, 1);
  for (const auto& call : t.pc.bios.calls) {
    if (call.drive == 1) {
      EXPECT_EQ(call.head, 0);
    }
  }
  // Sector 9 exists on the last track, sector 10 does not, and the second side has nothing: the
  // format follows the single-sided source of 9 sectors, not the two heads of the drive.
  EXPECT_NE(target->SectorData(39, 0, 9), nullptr);
  EXPECT_EQ(target->SectorData(39, 0, 10), nullptr);
  EXPECT_EQ(target->SectorData(0, 1, 1), nullptr);

  TestPc fifteen;
  Context c15(fifteen.pc);
  fifteen.pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  fifteen.Insert(0, FormattedMedium(1200));
  std::vector<std::vector<platform::AddressField>> lists;
  // Keeps a copy of the address fields, because a span only refers to memory of the caller. It
  // then passes the call on, so that the medium really is formatted and the write after it finds
  // its sectors.
  struct Recorder : platform::MemoryMedium {
    std::vector<std::vector<platform::AddressField>>* lists;
    uint8_t Format(uint8_t c, uint8_t h, std::span<const platform::AddressField> fields,
                   uint8_t fill, platform::Recording recording) override {
      lists->emplace_back(fields.begin(), fields.end());
      return MemoryMedium::Format(c, h, fields, fill, recording);
    }
  };
  auto recorder = std::make_unique<Recorder>();
  recorder->lists = &lists;
  fifteen.pc.bios.Insert(1, std::move(recorder));
  RecogniseSource(fifteen.pc, c15.diskette, 0, false);
  Pass pass15 = PassOf(c15);
  ReadPass(pass15, 0);
  c15.diskette.formatTarget = true;
  WritePass(pass15, 1);
  ASSERT_EQ(lists.size(), 160u);
  // One format call for each side, with both heads of a cylinder in turn, makes 80 * 2 = 160 lists
  // and puts this side at index 15.
  const auto& list = lists[2 * 7 + 1];  // track 7, head 1
  ASSERT_EQ(list.size(), 15u);
  for (uint8_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(list[k - 1u].cylinder, 7);
    EXPECT_EQ(list[k - 1u].head, 1);
    EXPECT_EQ(list[k - 1u].sector, k);
    // Size code 2 stands for 128 << 2 = 512 bytes.
    EXPECT_EQ(list[k - 1u].sizeCode, 2);
  }
}

}  // namespace
}  // namespace mirrox
