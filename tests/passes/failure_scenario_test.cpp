// Copy cycles that end early or take detours: read errors, a store that runs
// dry, unknown drive types, protected targets, Escape in every pass, and the
// tiers and times the statistics report.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/bios.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;
using Operation = platform::MemoryMedium::Operation;

// A test chooses its diskettes and queues its keys before it calls Run(), which comes back only
// with the exit status of the finished program. Keys and hooks planted beforehand are therefore
// the one way to act in the middle of a copy.
class FailureTest : public ScenarioTest {
 protected:
  explicit FailureTest(platform::MachineOptions options = {}) : ScenarioTest(options) {}
  int Run(const std::string& tail) {
    t.SetCommandLine(tail);
    return t.Run();
  }
  // The screen of a run from A: to B: up to the line that announces the copy; a test appends what
  // its passes print. It dereferences `format`, so the format has to be chosen first. A run from
  // A: to A: has other prompts and builds its own text.
  std::string Start() const {
    return kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') + kPressAnyKey +
           CopyingLine(*format);
  }
  bool BufferFileExists() const { return t.drive_c->Exists("MIRROX.BUF"); }
  // Nothing is left behind, whatever ended the program.
  void ExpectCleanedUp() {
    EXPECT_FALSE(BufferFileExists());
    EXPECT_EQ(t.pc.ems.AllocatedPages(), 0);
    // Byte 4 of the diskette parameter table is the number of sectors per track. The 360 KB
    // diskettes have 9, so 15 shows that no setting of the copy stayed in force.
    EXPECT_EQ(t.pc.dos.GetVector(platform::Bios::kParameterVector)[4], 15);
  }
};

TEST_F(FailureTest, AReadErrorOnTheFirstTrackSide) {
  Source(360);
  // The boot sector reads; the pass does not.
  t.MediumIn(0)->afterOperation = [this](Operation, uint8_t, uint8_t) {
    // A count of 1 means that the boot sector read has just finished; a fault planted before the
    // run would hit that read instead. Four failures use up the attempts at the side, where fewer
    // would let a retry succeed.
    if (t.MediumIn(0)->operations == 1) t.MediumIn(0)->FailNext(0, 0, 4, 0x10);
  };
  Target(360);
  t.keys.AddText(" ");
  EXPECT_EQ(Run("A: B:"), 1);
  ExpectScreen(Start() + ErrorLine("CRC data error (Cylinder: 0, Head: 0)"), Screen());
  ExpectCleanedUp();
}

TEST_F(FailureTest, AReadErrorOnALaterTrackSide) {
  Source(360);
  t.MediumIn(0)->SetBadSector(2, 1, 4, 0x10);
  Target(360);
  t.keys.AddText(" ");
  EXPECT_EQ(Run("A: B:"), 1);
  // Five sides are read before cylinder 2, head 1: 5 * 4608 = 23040 bytes, which is 22.5 KB and
  // 6.25%, both shown without their fraction.
  ExpectScreen(Start() + "\n  Reading...     22 kb (6%)\n" +
                   ErrorLine("CRC data error (Cylinder: 2, Head: 1)"),
               Screen());
  ExpectCleanedUp();
}

class SmallMachineTest : public FailureTest {
 protected:
  // Room for three track sides of a 360 KB diskette and no EMS page, so the fourth side is the
  // first that has to go to the buffer file.
  SmallMachineTest() : FailureTest({15360 + 3 * 4608, 0}) {}
};

TEST_F(SmallMachineTest, AStoreThatCannotWriteItsFile) {
  Source(360);
  Target(360);
  t.keys.AddText(" ");
  // The failure comes with the fourth side, the first one for the file. The last progress line
  // therefore stands at three sides: 13824 bytes, 13 KB, 3%.
  EXPECT_EQ(Run("A: B: /B D:\\MIRROX.BUF"), 1);
  ExpectScreen(
      Start() + "\n  Reading...     13 kb (3%)\n" + ErrorLine("Cannot write to the buffer file"),
      Screen());
}

TEST_F(SmallMachineTest, ABufferFileThatVanishesRunsTheStoreDry) {
  Source(360);
  Target(360);
  t.keys.Add(' ');
  // The file loses its tail between the read and the write pass.
  t.keys.Add(' ', [this] { t.drive_c->Find("MIRROX.BUF")->resize(4608); });
  EXPECT_EQ(Run("A: A: /S"), 1);
  ExpectScreen(kBanner + InsertLine("SOURCE", 'A') + kPressAnyKey + CopyingLine(*format) +
                   ReadLines(*format) + InsertLine("TARGET", 'A') + kPressAnyKey +
                   "\n  Writing...     18 kb (5%)\n" + ErrorLine("Read error from the buffer file"),
               Screen());
  ExpectCleanedUp();
}

TEST_F(SmallMachineTest, AStoreOverMemoryAndTheBufferFile) {
  Source(360);
  Target(360);
  // The space starts the copy and the "n" declines another one.
  t.keys.AddText(" n");
  EXPECT_EQ(Run("A: B: /C"), 0);
  // 3 of 80 track sides in memory, 77 in the file, fetched by three passes.
  EXPECT_NE(Screen().find("Memory: 3.7%   EMS: 0.0%   Disk: 96.3%"), std::string::npos) << Screen();
  EXPECT_EQ(ImageIn(1), source);
  EXPECT_FALSE(BufferFileExists());
}

TEST_F(FailureTest, AStoreOverAllThreeTiers) {
  // The fixture's own machine is already built with default options, so this test makes a second
  // one. A side of a 1440 KB diskette has 18 * 512 = 9216 bytes, and 8 EMS pages of 16 KB hold 14
  // whole sides.
  TestPc small({15360 + 10 * 9216, 8});
  const Format& f = FormatOf(1440);
  const auto image = MakeImage(f, "", 1);
  small.Insert(0, MediumOf(image, f));
  small.Insert(1, FormattedMedium(1440, 2));
  small.keys.AddText(" n");
  small.SetCommandLine("A: B:");
  EXPECT_EQ(small.Run(), 0);
  // 10 in memory, 14 in 8 pages of EMS, 136 in the file.
  EXPECT_NE(small.Screen().find("Memory: 6.2%   EMS: 8.8%   Disk: 85.0%"), std::string::npos)
      << small.Screen();
  // The image has to come back whole although its sides were spread over three kinds of storage; a
  // mistake where one tier hands over to the next would show here.
  EXPECT_EQ(small.MediumIn(1)->ToImage(80, 2, 18), image);
  EXPECT_FALSE(small.drive_c->Exists("MIRROX.BUF"));
  EXPECT_EQ(small.pc.ems.AllocatedPages(), 0);
}

TEST_F(FailureTest, AStoreInMemoryAndEms) {
  // A 720 KB diskette has 160 sides of 4608 bytes. 100 fit in memory (62.5%) and the other 60
  // (37.5%) need far less than the 64 pages, so nothing is left for the file.
  TestPc small({15360 + 100 * 4608, 64});
  const Format& f = FormatOf(720);
  small.Insert(0, MediumOf(MakeImage(f), f));
  small.Insert(1, FormattedMedium(720, 2));
  small.keys.AddText(" n");
  small.SetCommandLine("A: B:");
  EXPECT_EQ(small.Run(), 0);
  EXPECT_NE(small.Screen().find("Memory: 62.5%   EMS: 37.5%   Disk: 0.0%"), std::string::npos);
  EXPECT_EQ(small.pc.ems.AllocatedPages(), 0);
}

TEST_F(FailureTest, ABufferFileThisRunNeverMadeIsLeftAlone) {
  const std::string theirs = "someone else's";
  // The file stands under the very name the program uses for its buffer. The clean-up may delete
  // only what the run itself created, so both the file and its bytes have to survive.
  t.drive_c->Put("MIRROX.BUF", {theirs.begin(), theirs.end()});
  Source(360);
  Target(360);
  t.keys.AddText(" n");
  EXPECT_EQ(Run("A: B: /S"), 0);
  const auto* kept = t.drive_c->Find("MIRROX.BUF");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), theirs);
}

TEST_F(SmallMachineTest, AnyOtherAbnormalEndStillCleansUp) {
  Source(360);
  t.MediumIn(0)->afterOperation = [](Operation, uint8_t track, uint8_t) {
    // By cylinder 20 the three sides in memory are long full and the buffer file is in use, so the
    // clean-up has something to remove. The exception has to end as exit status 1 and a line in
    // the diagnostics, not escape from Run().
    if (track == 20) throw std::runtime_error("the host lost the image");
  };
  Target(360);
  t.keys.AddText(" ");
  EXPECT_EQ(Run("A: B:"), 1);
  EXPECT_EQ(t.diagnostics, "internal error: the host lost the image\n");
  ExpectCleanedUp();
}

TEST_F(FailureTest, AnUnknownDriveTypeIsRefusedAfterTheHeaders) {
  // The type matters only once the target is about to be written: the read pass runs to its end
  // and the /V heading is printed before the refusal.
  t.pc.bios.AttachDrive(1, 6);
  Source(360);
  Target(360);
  t.keys.AddText(" ");
  EXPECT_EQ(Run("A: B: /V"), 1);
  ExpectScreen(Start() + ReadLines(*format) + "\nVerifying while writing\n" +
                   ErrorLine("Target drive is an unknown type"),
               Screen());
  ExpectCleanedUp();
}

TEST_F(FailureTest, AProtectedTargetTwiceThenAWritableOne) {
  Source(360);
  auto protected_target = FormattedMedium(360, 2);
  protected_target.writeProtected = true;
  t.Insert(1, protected_target);
  t.keys.Add(' ');
  // This key answers the first refusal and leaves the protected diskette in place, which brings
  // the second one. The 100 seconds pass while the program waits for the key, and the transfer
  // time must not contain them.
  t.keys.Add(' ', [this] { t.clock.Advance(100'000); });
  SwapInAtKey(1, FormattedMedium(360, 3));
  t.MediumIn(0)->afterOperation = [this](Operation, uint8_t c, uint8_t h) {
    // The 40 seconds fall on the last side of the read pass, inside the measured time, and are all
    // that the expected "00:40" holds.
    if (c == 39 && h == 1) t.clock.Advance(40'000);
  };
  t.keys.AddText("n");
  EXPECT_EQ(Run("A: B:"), 0);
  const std::string refused = "\nTarget diskette is write-protected\n" + kPressAnyKey;
  ExpectScreen(Start() + ReadLines(*format) + refused + refused + WriteLines(*format) +
                   StatisticsLines(kAllInMemory.c_str(), "00:40") + AskAnother("n"),
               Screen());
  EXPECT_EQ(ImageIn(1), source);
}

TEST_F(FailureTest, AnEmptyTargetDriveWaitsForADiskette) {
  Source(360);
  t.keys.Add(' ');
  // Drive B: is empty until this key is taken, so the read pass completes first and the message
  // comes from the start of the write.
  SwapInAtKey(1, FormattedMedium(360, 3));
  t.keys.AddText("n");
  EXPECT_EQ(Run("A: B: /S"), 0);
  ExpectScreen(Start() + ReadLines(*format) +
                   "\nDrive B: not ready\nMake sure a diskette is inserted into\n"
                   "the drive and the door is closed\n" +
                   kPressAnyKey + WriteLines(*format) + AskAnother("n"),
               Screen());
}

TEST_F(FailureTest, EscapeConfirmedInTheMiddleOfEachPass) {
  struct Case {
    const char* pass;
    uint8_t drive;
    Operation op;
    std::string before;
  };
  // Start() needs `format`, and this test sets it by hand because its diskettes go into machines
  // of its own.
  format = &FormatOf(360);
  const Format& f = *format;
  const std::string start = Start();
  const std::vector<Case> cases = {
      {"read", 0, Operation::kRead, "\n  Reading...     99 kb (27%)\n"},
      {"compare of the source", 0, Operation::kRead,
       ReadLines(f) + "\n  Comparing...   99 kb (27%)\n"},
      {"write", 1, Operation::kWrite,
       ReadLines(f) + CompareLines(f) + "\n  Writing...     99 kb (27%)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    // Four sides fit in memory and seven in the two EMS pages, so by side 22, where Escape comes,
    // the file is in use too and the clean-up has to cover all three tiers.
    TestPc small({15360 + 4 * 4608, 2});
    small.Insert(0, FormattedMedium(360, 1));
    small.Insert(1, FormattedMedium(360, 2));
    int seen = 0;
    // Under /C the source is read twice, by the read pass and by the compare. Only the second
    // visit to the chosen side belongs to the compare.
    const int wanted = std::string(c.pass) == "compare of the source" ? 2 : 1;
    small.MediumIn(c.drive)->afterOperation = [&](Operation op, uint8_t track, uint8_t head) {
      // The counter stands last in the condition so that it moves only for the wanted side.
      // Cylinder 10, head 1 is side 22, and 22 * 4608 bytes are 99 KB or 27%: the side under way
      // is still finished and counted before Escape takes effect.
      if (op == c.op && track == 10 && head == 1 && ++seen == wanted) {
        small.pc.keyboard.Push(kEscapeKey);
      }
    };
    small.keys.AddText(" y");
    small.SetCommandLine("A: B: /C");
    EXPECT_EQ(small.Run(), 1) << c.pass;
    ExpectScreen(start + c.before, small.Screen());
    EXPECT_FALSE(small.drive_c->Exists("MIRROX.BUF")) << c.pass;
    EXPECT_EQ(small.pc.ems.AllocatedPages(), 0) << c.pass;
    EXPECT_EQ(small.pc.dos.GetVector(platform::Bios::kParameterVector)[4], 15) << c.pass;
  }
}

// The time shown is read plus write: 40 s and 43 s give 01:23. From 23:59:50 the clock passes
// midnight during the write, and the difference still has to be 30 s. In the last case 3725 s show
// as 02:05, since the whole hour has no place in mm:ss.
TEST_F(FailureTest, TransferTimes) {
  struct Case {
    uint8_t hour, minute, second;
    uint32_t read_ms, write_ms;
    const char* shown;
  } cases[] = {
      {10, 0, 0, 40'000, 43'000, "01:23"},
      {23, 59, 50, 5'000, 25'000, "00:30"},  // across midnight
      {12, 0, 0, 3'600'000, 125'000, "02:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TestPc fresh;
    fresh.clock.Set(c.hour, c.minute, c.second);
    fresh.Insert(0, FormattedMedium(360, 1))->afterOperation = [&](Operation, uint8_t tr,
                                                                   uint8_t h) {
      if (tr == 39 && h == 1) fresh.clock.Advance(c.read_ms);
    };
    fresh.Insert(1, FormattedMedium(360, 2))->afterOperation = [&](Operation op, uint8_t tr,
                                                                   uint8_t h) {
      // The target may see other operations than writes, and those must not move the clock.
      if (op == Operation::kWrite && tr == 39 && h == 1) fresh.clock.Advance(c.write_ms);
    };
    fresh.keys.AddText(" n");
    fresh.SetCommandLine("A: B:");
    EXPECT_EQ(fresh.Run(), 0);
    EXPECT_NE(fresh.Screen().find(kAllInMemory + "    Transfer time (mm:ss): " + c.shown),
              std::string::npos)
        << c.shown << "\n"
        << fresh.Screen();
  }
}

}  // namespace
}  // namespace mirrox
