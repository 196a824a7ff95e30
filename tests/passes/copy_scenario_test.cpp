// Whole copy cycles on the emulated PC: the screen, the exit code and the
// target's bytes.

#include <gtest/gtest.h>

#include <map>

#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

constexpr uint32_t kLargeHeap = 4 * 1024 * 1024;  // holds the largest diskette

class CopyTest : public ScenarioTest {
 protected:
  CopyTest() : ScenarioTest({kLargeHeap, 64}) {}
  int Run(const std::string& tail) {
    t.SetCommandLine(tail);
    return t.Run();
  }
  // Dereferences format, so the tests set up their diskettes with Source and Target before they
  // call it.
  std::string TwoDriveStart() const {
    return kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') + kPressAnyKey +
           CopyingLine(*format);
  }
};

class EveryFormatTest : public ::testing::TestWithParam<Format> {
 protected:
  EveryFormatTest() : t({kLargeHeap, 64}) {
    // Drives that hold the format: the 1.44 MB ones, or two of the format's own.
    if (!f.HeldBy(platform::k1440)) {
      t.pc.bios.AttachDrive(0, platform::OwnDriveOf(f).type);
      t.pc.bios.AttachDrive(1, platform::OwnDriveOf(f).type);
    }
    t.Insert(0, MediumOf(image, f));
  }
  const Format& f = GetParam();
  const std::vector<uint8_t> image = MakeImage(GetParam(), "", 1);
  TestPc t;
};

TEST_P(EveryFormatTest, BetweenTwoDrives) {
  t.Insert(1, FormattedMedium(f.kiloBytes, 2));
  // The blank answers the prompt to press a key, and the "n" declines another copy.
  t.keys.AddText(" n");
  t.SetCommandLine("A: B:");
  EXPECT_EQ(t.Run(), 0);
  ExpectScreen(kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') + kPressAnyKey +
                   CopyingLine(f) + ReadLines(f) + WriteLines(f) +
                   StatisticsLines(kAllInMemory.c_str(), "00:00") + AskAnother("n"),
               t.Screen());
  EXPECT_EQ(t.MediumIn(1)->ToImage(f.tracks, f.heads, f.sectorsPerTrack), image);
  EXPECT_EQ(t.tone.events, (std::vector<std::string>{"sound 1500", "delay 50", "nosound"}));
}

TEST_P(EveryFormatTest, OnOneDrive) {
  t.keys.AddText(" ");
  auto target = std::make_shared<platform::MemoryMedium>(FormattedMedium(f.kiloBytes, 2));
  // The target goes into drive A: only when the second key is awaited, after the source has been
  // read. Put in earlier, it would take the source's place.
  t.keys.Add(' ', [&] { t.Insert(0, *target); });
  t.keys.AddText("N");
  t.SetCommandLine("/A3 A: A:");
  EXPECT_EQ(t.Run(), 0);
  ExpectScreen(kBanner + InsertLine("SOURCE", 'A') + kPressAnyKey + CopyingLine(f) + ReadLines(f) +
                   InsertLine("TARGET", 'A') + kPressAnyKey + WriteLines(f) +
                   StatisticsLines(kAllInMemory.c_str(), "00:00") + AskAnother("N"),
               t.Screen());
  EXPECT_EQ(t.MediumIn(0)->ToImage(f.tracks, f.heads, f.sectorsPerTrack), image);
  // /A3 makes the tone three times the default 50, so 150. The alarm sounds twice here and once
  // with two drives, because this run also has to call for the target after reading.
  const std::vector<std::string> alarm = {"sound 1500", "delay 150", "nosound"};
  std::vector<std::string> twice = alarm;
  twice.insert(twice.end(), alarm.begin(), alarm.end());
  EXPECT_EQ(t.tone.events, twice);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormatTest, ::testing::ValuesIn(kFormats), FormatName);

TEST_F(CopyTest, TheProgressLineRewritesItselfWithALoneReturn) {
  Source(160);
  Target(160);
  t.keys.AddText(" n");
  EXPECT_EQ(Run("A: B: /S"), 0);
  const std::string& raw = t.pc.console.Transcript();
  // The raw transcript is searched because the lone returns matter here, not only the text they
  // leave on the screen. Percentages are cut, not rounded: 4 of 160 kb is 2.5% and shows as 2%. /S
  // leaves out the statistics, so the question follows the last progress line directly.
  EXPECT_NE(
      raw.find(
          "(Capacity: 160 kb)\r\n\r\n\r  Reading...      4 kb (2%)\r  Reading...      8 kb (5%)"),
      std::string::npos);
  EXPECT_NE(raw.find("\r  Reading...    160 kb (100%)\r\n\r\n\r  Writing...      4 kb (2%)"),
            std::string::npos);
  EXPECT_NE(raw.find("\r  Writing...    160 kb (100%)\r\n\r\nCopy another"), std::string::npos);
}

TEST_F(CopyTest, BlankAndOtherFormatTargetsAreFormattedWhileCopying) {
  for (const bool blank : {true, false}) {
    SCOPED_TRACE(blank ? "blank" : "360 KB");
    // Each pass gets its own PC, since keys, diskettes and screen text belong to one run.
    TestPc fresh({kLargeHeap, 64});
    const Format& f = FormatOf(1440);
    const auto image = MakeImage(f, "", 1);
    fresh.Insert(0, MediumOf(image, f));
    fresh.Insert(1, blank ? platform::MemoryMedium{} : FormattedMedium(360, 2));
    fresh.keys.AddText(" n");
    fresh.SetCommandLine("A: B: /S");
    EXPECT_EQ(fresh.Run(), 0);
    ExpectScreen(kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') + kPressAnyKey +
                     CopyingLine(f) + ReadLines(f) + "\nFormatting while copying\n" +
                     WriteLines(f) + AskAnother("n"),
                 fresh.Screen());
    EXPECT_EQ(fresh.MediumIn(1)->ToImage(80, 2, 18), image);
    // Formatting lays down 18 sectors per track side, so a 19th must not exist.
    EXPECT_EQ(fresh.MediumIn(1)->SectorData(79, 1, 19), nullptr);
  }
}

TEST_F(CopyTest, AlwaysFormatVerifyAndCompare) {
  Source(720);
  Target(720);
  t.keys.AddText(" n");
  EXPECT_EQ(Run("A: B: /F /V /C"), 0);
  ExpectScreen(TwoDriveStart() + ReadLines(*format) + CompareLines(*format) +
                   "\nFormatting while copying\n\nVerifying while writing\n" + WriteLines(*format) +
                   CompareLines(*format) + StatisticsLines(kAllInMemory.c_str(), "00:00") +
                   AskAnother("n"),
               Screen());
  EXPECT_EQ(ImageIn(1), source);
  // Per track side: format, verify, write, verify.
  std::vector<uint8_t> order;
  for (const auto& call : t.pc.bios.calls) {
    // Looks at one track side of the target as a sample. Functions 2 to 5 are read, write, verify
    // and format; reads are left out because the compare pass also reads this side.
    if (call.drive == 1 && call.cylinder == 3 && call.head == 1 && call.function >= 2 &&
        call.function <= 5 && call.function != platform::kDiskRead) {
      order.push_back(call.function);
    }
  }
  EXPECT_EQ(order, (std::vector<uint8_t>{5, 4, 3, 4}));
}

TEST_F(CopyTest, ACompareWithDifferences) {
  Source(360);
  platform::MemoryMedium* target = Target(360);
  target->afterOperation = [target](platform::MemoryMedium::Operation op, uint8_t c, uint8_t h) {
    if (op == platform::MemoryMedium::Operation::kWrite && (c == 5 || c == 39) && h == 1) {
      // Damages the sector after each write to these two track sides, so the data read back by the
      // compare differs from what was written.
      target->SectorData(c, h, 3)[17] ^= 0xFF;
    }
  };
  t.keys.AddText(" n");
  EXPECT_EQ(Run("A: B: /C /S"), 1);  // the screen as ever, but the run failed
  // A track of both heads holds 9 kb, so the end of track 5 is 6 * 9 = 54 kb, 15% of 360. Each
  // error line stays on the screen, and progress goes on below it.
  ExpectScreen(TwoDriveStart() + ReadLines(*format) + CompareLines(*format) + WriteLines(*format) +
                   "\n  Comparing...   54 kb (15%) - Error found on Track 5, Head 1\n"
                   "  Comparing...  360 kb (100%) - Error found on Track 39, Head 1\n"
                   "\nError(s) found during compare\n" +
                   AskAnother("n"),
               Screen());
  const platform::Console& console = t.pc.console;
  int summary_row = 0;
  for (int row = 1; row <= 25; ++row) {
    // The row is found by its text because scrolling decides where the summary ends up. rfind with
    // position 0 matches only at the start of the row, and 0 is left when no row matches.
    if (console.RowText(row).rfind("Error(s) found", 0) == 0) summary_row = row;
  }
  ASSERT_NE(summary_row, 0);
  EXPECT_EQ(console.At(summary_row, 1).attribute, 0x87);
  EXPECT_EQ(console.At(summary_row + 2, 1).attribute, 0x07);  // the question after it
  EXPECT_EQ(console.textAttr, 0x07);
}

TEST_F(CopyTest, MultiCopyWritesThreeTargetsFromOneRead) {
  Source(720, 0, "BACKUP");
  platform::MemoryMedium* source_medium = t.MediumIn(0);
  // Only the last track side moves the clock, so one full read pass costs 30 seconds. A second
  // pass would show in the statistics.
  source_medium->afterOperation = [this](auto, uint8_t c, uint8_t h) {
    if (c == 79 && h == 1) t.clock.Advance(30'000);
  };
  Target(720);
  t.keys.AddText(" ");
  auto slow_writes = [this](platform::MemoryMedium& m) {
    // The hook captures the fixture and not the medium, so it still works after the medium has
    // been moved into the drive.
    m.afterOperation = [this](platform::MemoryMedium::Operation op, uint8_t c, uint8_t h) {
      if (op == platform::MemoryMedium::Operation::kWrite && c == 79 && h == 1) {
        t.clock.Advance(20'000);
      }
    };
  };
  slow_writes(*t.MediumIn(1));
  for (int copy = 2; copy <= 3; ++copy) {
    // Keys are used in the order they are added: "y" asks for another copy, and the next key is
    // the one at which the new target is swapped in. These targets are formatted for 1440 KB, so
    // copying 720 KB onto them formats them first.
    t.keys.AddText("y");
    auto next = FormattedMedium(1440, static_cast<uint8_t>(copy));
    slow_writes(next);
    SwapInAtKey(1, std::move(next));
  }
  t.keys.AddText("n");
  EXPECT_EQ(Run("/M /L A: B:"), 0);
  const std::string copy_tail = WriteLines(*format);
  // The first cycle takes 30 seconds to read and 20 to write, so 00:50. The later ones write from
  // memory and take 00:20, with no prompt for the source.
  std::string expected = kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') +
                         kPressAnyKey + "\nVolume in drive A: is 'BACKUP'\n" +
                         CopyingLine(*format) + ReadLines(*format) + WriteLines(*format) +
                         "\nCopy no. 1 of 'BACKUP' has been made\n" +
                         StatisticsLines(kAllInMemory.c_str(), "00:50") + AskAnother("y");
  for (int copy = 2; copy <= 3; ++copy) {
    expected += InsertLine("TARGET", 'B') + kPressAnyKey + "\nFormatting while copying\n" +
                WriteLines(*format) + "\nCopy no. " + std::to_string(copy) +
                " of 'BACKUP' has been made\n" + StatisticsLines(kAllInMemory.c_str(), "00:20") +
                AskAnother(copy == 3 ? "n" : "y");
  }
  ExpectScreen(expected, Screen());
  EXPECT_EQ(ImageIn(1), source);
  // The boot sector, the label (boot and root sectors, read by DOS), one read pass.
  EXPECT_EQ(source_medium->operations, 1 + 2 + 160);
  EXPECT_EQ(t.tone.events.size(), 9u);  // one alarm per cycle, none before a later target
}

TEST_F(CopyTest, MultiCopyWithoutALabelAndTheDosBeep) {
  Source(360);
  Target(360);
  t.keys.AddText(" n");
  // /A0 replaces the speaker tone with a BEL on the console, shown as <BEL> in the expected
  // screen.
  EXPECT_EQ(Run("/M /A0 /S A: B:"), 0);
  ExpectScreen(TwoDriveStart() + ReadLines(*format) + WriteLines(*format) +
                   "\nCopy no. 1 has been made\n<BEL>" + AskAnother("n"),
               Screen());
  const platform::Console& console = t.pc.console;
  for (int row = 1; row <= 25; ++row) {
    if (console.RowText(row).rfind("Copy no. 1", 0) == 0) {
      EXPECT_EQ(console.At(row, 1).attribute, 0xF0);
      // The message is 24 characters long, so this is its last one and the colour covers the whole
      // text.
      EXPECT_EQ(console.At(row, 24).attribute, 0xF0);
    }
  }
  EXPECT_EQ(console.textAttr, 0x07);
}

// One BIOS call per track side and operation: no retry, no second look, and
// none more under --rescue while nothing is damaged.
TEST(BiosCallCountTest, OneCallPerTrackSideAndOperation) {
  struct Case {
    const char* switches;
    size_t sourceReads, targetReads, writes, verifies, formats;
    bool rescue = false;
  };
  // The boot sector and the probe's read and write come on top of the 160 sides.
  const Case cases[] = {
      {"", 1 + 160, 1, 1 + 160, 0, 0},
      {"/V", 1 + 160, 1, 1 + 160, 160, 0},
      {"/C", 1 + 160 + 160, 1 + 160, 1 + 160, 0, 0},
      {"/F", 1 + 160, 1, 1 + 160, 160, 160},
      {"/C", 1 + 160 + 160, 1 + 160, 1 + 160, 0, 0, true},
      {"/V", 1 + 160, 1, 1 + 160, 160, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.switches) + (c.rescue ? " --rescue" : ""));
    TestPc t({kLargeHeap, 64});
    // Rescue is switched on directly in the PC's state; the " --rescue" above is only a label for
    // failure messages.
    t.pc.rescue.on = c.rescue;
    const Format& f = FormatOf(1440);
    t.Insert(0, MediumOf(MakeImage(f, "", 1), f));
    t.Insert(1, FormattedMedium(1440, 2));
    t.keys.AddText(" n");
    t.SetCommandLine(std::string("A: B: ") + c.switches);
    ASSERT_EQ(t.Run(), 0);
    // Looking up a pair that was never counted creates it with 0, so the expectations also work
    // for functions that were not called.
    std::map<std::pair<uint8_t, uint8_t>, size_t> calls;  // drive, function
    for (const auto& call : t.pc.bios.calls) ++calls[{call.drive, call.function}];
    EXPECT_EQ((calls[{0, platform::kDiskRead}]), c.sourceReads);
    EXPECT_EQ((calls[{0, platform::kDiskWrite}]), 0u);
    EXPECT_EQ((calls[{1, platform::kDiskRead}]), c.targetReads);
    EXPECT_EQ((calls[{1, platform::kDiskWrite}]), c.writes);
    EXPECT_EQ((calls[{1, platform::kDiskVerify}]), c.verifies);
    EXPECT_EQ((calls[{1, platform::kDiskFormat}]), c.formats);
  }
}

}  // namespace
}  // namespace mirrox
