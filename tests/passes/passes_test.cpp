#include "passes/passes.h"

#include <gtest/gtest.h>

#include "control/context.h"
#include "diskette/recognise.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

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
  EXPECT_TRUE(BytesEqual(nullptr, nullptr, 0));
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  EXPECT_TRUE(BytesEqual(a, b, 2));
  EXPECT_FALSE(BytesEqual(a, b, 3));
}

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
  ctx.diskette.formatTarget = true;
  WritePass(pass, 1);
  for (const auto& call : t.pc.bios.calls) {
    if (call.drive == 1) {
      EXPECT_EQ(call.head, 0);
    }
  }
  EXPECT_NE(target->SectorData(39, 0, 9), nullptr);
  EXPECT_EQ(target->SectorData(39, 0, 10), nullptr);
  EXPECT_EQ(target->SectorData(0, 1, 1), nullptr);

  TestPc fifteen;
  Context c15(fifteen.pc);
  fifteen.pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  fifteen.Insert(0, FormattedMedium(1200));
  std::vector<std::vector<platform::AddressField>> lists;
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
  const auto& list = lists[2 * 7 + 1];  // track 7, head 1
  ASSERT_EQ(list.size(), 15u);
  for (uint8_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(list[k - 1u].cylinder, 7);
    EXPECT_EQ(list[k - 1u].head, 1);
    EXPECT_EQ(list[k - 1u].sector, k);
    EXPECT_EQ(list[k - 1u].sizeCode, 2);
  }
}

}  // namespace
}  // namespace mirrox
