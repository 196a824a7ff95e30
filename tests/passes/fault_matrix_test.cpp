// A fault at each point a copy can meet one, in turn: a diskette read, write,
// verify and format on the first and on a later track side; every step of
// the buffer file; EMS refusing a page or a mapping. Each run ends as it
// should, with nothing left behind and the source as it was.

#include <gtest/gtest.h>

#include <functional>

#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;
using Operation = platform::MemoryMedium::Operation;

struct FaultCase {
  const char* name;
  const char* switches;
  // Plants the fault; the source is in A:, the target in B:.
  std::function<void(TestPc&)> plant;
  int exitCode;
  std::string lastLines;        // the end of the screen
  bool copyUnfinished = false;  // the run ended in the write pass: no copy to keep
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

// Fails a diskette operation of one kind on a track side, every attempt of the
// pass; `after` operations of the medium go by first (the boot sector, the probe).
std::function<void(TestPc&)> DisketteFault(uint8_t drive, Operation op, uint8_t cylinder,
                                           uint8_t head, uint8_t status, int after = 0) {
  return [=](TestPc& t) {
    platform::MemoryMedium* medium = t.MediumIn(drive);
    if (after == 0) {
      medium->FailNext(cylinder, head, 4, status, op);
      return;
    }
    medium->afterOperation = [=](Operation, uint8_t, uint8_t) {
      if (medium->operations == after) medium->FailNext(cylinder, head, 4, status, op);
    };
  };
}

std::function<void(TestPc&)> FileFault(std::function<void(platform::MemoryFileStore::Faults&)> f) {
  return [f](TestPc& t) { f(t.drive_c->faults); };
}

std::string Error(const std::string& message) {
  return "\n\nError: " + message + "<BEL>";
}

// A 360 KB copy over all three tiers: 3 track sides in memory, 7 in two pages
// of EMS, the other 70 in the buffer file from track 5, head 0 on.
class FaultMatrixTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  FaultMatrixTest() : t({15360 + 3 * 4608, 2}) {
    t.Insert(0, MediumOf(source, format));
    t.Insert(1, FormattedMedium(360, 2));
  }
  // The last lines of the screen, as many as `expected` has.
  std::string LastLines(const std::string& expected) const {
    std::string screen = t.Screen();
    while (!screen.empty() && screen.back() == '\n') screen.pop_back();
    size_t lines = static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')) + 1;
    size_t at = screen.size();
    while (lines-- > 0 && at != std::string::npos)
      at = at == 0 ? std::string::npos : screen.rfind('\n', at - 1);
    return at == std::string::npos ? screen : screen.substr(at + 1);
  }

  const Format& format = FormatOf(360);
  // The run with its keys: its end as the case says, and nothing left behind
  // in the buffer file, EMS or the parameter vector.
  void RunToTheEnd(const FaultCase& c, const char* keys) {
    t.keys.AddText(keys);
    t.SetCommandLine(std::string("A: B: /S ") + c.switches);
    EXPECT_EQ(t.Run(), c.exitCode);
    ExpectScreen(c.lastLines, LastLines(c.lastLines));
    EXPECT_FALSE(t.drive_c->Exists("MIRROX.BUF"));
    EXPECT_EQ(t.pc.ems.AllocatedPages(), 0);
    EXPECT_EQ(t.pc.dos.GetVector(platform::Bios::kParameterVector)[4], 15);
  }

  const std::vector<uint8_t> source = MakeImage(format, "", 1);
  TestPc t;
};

TEST_P(FaultMatrixTest, EndsAsItShouldAndLeavesNothingBehind) {
  const FaultCase& c = GetParam();
  c.plant(t);
  RunToTheEnd(c, " n");
  EXPECT_EQ(t.MediumIn(1)->copyUnfinished, c.copyUnfinished);
  t.MediumIn(0)->FailNext(0, 0, 0, 0);
  EXPECT_EQ(t.MediumIn(0)->ToImage(40, 2, 9), source);
}

// Escape confirmed in the write pass ends it unfinished, as a fault does; at
// the end of a whole write pass the copy is finished.
TEST_F(FaultMatrixTest, EscapeInTheWritePassLeavesTheCopyUnfinished) {
  platform::MemoryMedium* target = t.MediumIn(1);
  target->afterOperation = [&](Operation op, uint8_t cylinder, uint8_t) {
    if (op == Operation::kWrite && cylinder == 10) {
      t.pc.keyboard.Push(0x011B);
      t.pc.keyboard.Push('y');
      target->afterOperation = {};
    }
  };
  t.keys.AddText(" ");
  t.SetCommandLine("A: B:");
  EXPECT_EQ(t.Run(), 1);
  EXPECT_TRUE(target->copyUnfinished);
}

const FaultCase kFaults[] = {
    {"ReadOfTheFirstTrackSide", "", DisketteFault(0, Operation::kRead, 0, 0, 0x10, 1), 1,
     "Copying 40 Tracks, 2 Head(s), and 9 Sectors/Track (Capacity: 360 kb)" +
         Error("CRC data error (Cylinder: 0, Head: 0)")},
    {"ReadOfALaterTrackSide", "", DisketteFault(0, Operation::kRead, 20, 1, 0x10), 1,
     "  Reading...    184 kb (51%)" + Error("CRC data error (Cylinder: 20, Head: 1)")},
    {"WriteOfTheFirstTrackSide", "", DisketteFault(1, Operation::kWrite, 0, 0, 0x20, 2), 1,
     "  Reading...    360 kb (100%)" + Error("Controller failure (Cylinder: 0, Head: 0)"), true},
    {"WriteOfALaterTrackSide", "", DisketteFault(1, Operation::kWrite, 30, 0, 0x20), 1,
     "  Writing...    270 kb (75%)" + Error("Controller failure (Cylinder: 30, Head: 0)"), true},
    {"VerifyOfTheFirstTrackSide", "/V", DisketteFault(1, Operation::kVerify, 0, 0, 0x10), 1,
     "Verifying while writing" + Error("CRC data error (Cylinder: 0, Head: 0)"), true},
    {"VerifyOfALaterTrackSide", "/V", DisketteFault(1, Operation::kVerify, 12, 1, 0x10), 1,
     "  Writing...    112 kb (31%)" + Error("CRC data error (Cylinder: 12, Head: 1)"), true},
    {"FormatOfTheFirstTrackSide", "/F", DisketteFault(1, Operation::kFormat, 0, 0, 0x04), 1,
     "Formatting while copying" + Error("Sector not found (Cylinder: 0, Head: 0)"), true},
    {"FormatOfALaterTrackSide", "/F", DisketteFault(1, Operation::kFormat, 39, 1, 0x04), 1,
     "  Writing...    355 kb (98%)" + Error("Sector not found (Cylinder: 39, Head: 1)"), true},
    {"BufferFileCreate", "", FileFault([](auto& f) { f.create = true; }), 1,
     "  Reading...     45 kb (12%)" + Error("Cannot write to the buffer file")},
    {"BufferFileWrite", "", FileFault([](auto& f) { f.failWrite = 5; }), 1,
     "  Reading...     63 kb (17%)" + Error("Cannot write to the buffer file")},
    {"BufferFileShortWrite", "", FileFault([](auto& f) { f.shortWrite = 70; }), 1,
     "  Reading...    355 kb (98%)" + Error("Cannot write to the buffer file")},
    {"BufferFileRead", "", FileFault([](auto& f) { f.failRead = 1; }), 1,
     "  Writing...     45 kb (12%)" + Error("Read error from the buffer file"), true},
    {"BufferFileShortRead", "/C", FileFault([](auto& f) { f.shortRead = 30; }), 1,
     "  Comparing...  175 kb (48%)" + Error("Cannot read from the buffer file")},
    {"BufferFileClose", "", FileFault([](auto& f) { f.close = true; }), 1,
     "  Reading...    360 kb (100%)\n" + Error("Cannot close the buffer file")},
    {"EmsAllocationRefused", "", [](TestPc& t) { t.pc.ems.refuseAllocation = 1; }, 0,
     "  Writing...    360 kb (100%)\n\nCopy another diskette (Y/N)? n"},
    {"EmsMappingRefused", "", [](TestPc& t) { t.pc.ems.refuseMapping = 9; }, 1,
     "  Reading...     45 kb (12%)" + Error("Invalid EMS handle or page (internal)")},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// The same under --rescue, with a CRC error in cylinder 20 head 1 sector 3
// (its side kept in the buffer file): the faults meet the paths of a rescue.
class RescueFaultMatrixTest : public FaultMatrixTest {};

TEST_P(RescueFaultMatrixTest, EndsAsItShouldAndLeavesNothingBehind) {
  const FaultCase& c = GetParam();
  t.pc.rescue = {true, 1};
  t.MediumIn(0)->SetBadSector(20, 1, 3, platform::kStatusCrcError);
  c.plant(t);
  RunToTheEnd(c, " nn");
  t.MediumIn(0)->FailNext(0, 0, 0, 0);
  t.MediumIn(0)->SetBadSector(20, 1, 3, 0);
  EXPECT_EQ(t.MediumIn(0)->ToImage(40, 2, 9), source);
}

const std::string kLostLine =
    "  Reading...    189 kb (52%) - Track 20, Head 1: sector 3 lost (CRC data error)";

const FaultCase kRescueFaults[] = {
    {"ADriveThatFailsInTheSectorReads", "",
     [](TestPc& t) { t.MediumIn(0)->SetBadSector(20, 1, 4, platform::kStatusNotReady); }, 1,
     "  Reading...    184 kb (51%)" + Error("Drive not ready (Cylinder: 20, Head: 1)")},
    {"BufferFileWriteAfterTheDamage", "", FileFault([](auto& f) { f.failWrite = 33; }), 1,
     kLostLine + "\n" + Error("Cannot write to the buffer file")},
    {"WriteOfTheDamagedSide", "", DisketteFault(1, Operation::kWrite, 20, 1, 0x20), 1,
     "  Writing...    184 kb (51%)" + Error("Controller failure (Cylinder: 20, Head: 1)")},
    {"VerifyOfTheDamagedSide", "/V", DisketteFault(1, Operation::kVerify, 20, 1, 0x10), 1,
     "  Writing...    184 kb (51%)" + Error("CRC data error (Cylinder: 20, Head: 1)")},
    {"ASeekFailureInTheSectorReads", "",
     [](TestPc& t) { t.MediumIn(0)->SetBadSector(20, 1, 7, platform::kStatusSeekFailure); }, 1,
     "  Reading...    184 kb (51%)" + Error("Seek failure (Cylinder: 20, Head: 1)")},
    {"BufferFileShortReadInTheCompare", "/C", FileFault([](auto& f) { f.shortRead = 30; }), 1,
     "  Comparing...  175 kb (48%)" + Error("Cannot read from the buffer file")},
    {"EmsMappingRefused", "", [](TestPc& t) { t.pc.ems.refuseMapping = 9; }, 1,
     "  Reading...     45 kb (12%)" + Error("Invalid EMS handle or page (internal)")},
    {"NoFault", "/C", [](TestPc&) {}, 3,
     "  Writing...    360 kb (100%)\n"
     "\n1 sector of this copy not the original: the target cannot mark them bad\n"
     "\nComparing the recovered sectors only\n"
     "\n  Comparing...  360 kb (100%)\n"
     "\nCopy another diskette (Y/N)? n"},
};

INSTANTIATE_TEST_SUITE_P(Faults, RescueFaultMatrixTest, ::testing::ValuesIn(kRescueFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mirrox
