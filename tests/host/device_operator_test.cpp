// The operator at real drives: the diskette is whatever is in the drive, and
// in batch mode another one comes as a disk change.

#include <gtest/gtest.h>

#include "host/run/device_changes.h"
#include "host/run/operator.h"
#include "platform/memory_medium.h"
#include "support/fake_kernel.h"
#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

using testing::FakeKernel;

// Writes each call down as text and returns at once, so one string comparison checks which calls
// came, for which drive and in what order. Drive 0 becomes "A", drive 1 "B".
struct RecordedChanges : DiskChanges {
  void Taken(uint8_t drive) override {
    log += "taken " + std::string(1, static_cast<char>('A' + drive)) + ";";
  }
  void AwaitChange(uint8_t drive) override {
    log += "await " + std::string(1, static_cast<char>('A' + drive)) + ";";
  }
  std::string log;
};

// Drives an Operator by console text alone. Drive 0 is set up as a real device with changes to
// report to, drive 1 as an image file. op is declared after t and changes, so it is destroyed
// before the keys, BIOS and recorder it was given.
class DeviceOperatorTest : public ::testing::Test {
 protected:
  // Has to run before the first Say, as the operator learns of prompts only by observing the
  // console. The factory hands out an empty memory medium whatever path is asked for, so no device
  // is opened and made counts the media put in.
  void Make(bool batch) {
    std::map<uint8_t, OperatedDrive> drives = {
        {0, {{"/dev/fd0"}, OperatorPolicy::kPersonSwaps, platform::k1440, &changes}},
        {1, {{"t.img"}}}};
    op = std::make_unique<Operator>(
        t.pc.bios, std::move(drives),
        [this](const std::string&, const MediumSetting&) {
          ++made;
          return std::make_unique<platform::MemoryMedium>();
        },
        batch, &t.keys);
    t.pc.console.AddObserver(op.get());
  }
  void Say(const std::string& text) { t.pc.console.Write(text); }
  void Insert(const char* role, char drive) {
    Say(std::string("\r\nInsert ") + role + " diskette in drive " + drive + ":\r\n");
  }
  void PressAnyKey() { Say("\r\nPress any key when ready . . .\r\n"); }

  testing::TestPc t;
  RecordedChanges changes;
  std::unique_ptr<Operator> op;
  int made = 0;
};

TEST_F(DeviceOperatorTest, InBatchModeTheTargetInTheSourcesDriveIsAChange) {
  Make(true);
  Insert("SOURCE", 'A');
  EXPECT_EQ(made, 1);
  // Kept to compare by address: the TARGET prompt alone must not exchange the medium, since the
  // change belongs to the key that follows it.
  platform::Medium* source = t.pc.bios.MediumIn(0);
  PressAnyKey();
  EXPECT_EQ(op->Wait(), ' ');
  EXPECT_EQ(changes.log, "taken A;");
  Insert("TARGET", 'A');
  EXPECT_EQ(t.pc.bios.MediumIn(0), source);  // until the change
  PressAnyKey();
  EXPECT_EQ(op->Wait(), ' ');
  EXPECT_EQ(changes.log, "taken A;await A;taken A;");
  EXPECT_EQ(made, 2);
  Say("\r\nCopy another diskette (Y/N)? ");
  // realDriveCycles keeps its default here; the parameterised test below sets it.
  EXPECT_EQ(op->Wait(), 'N');  // one copy, as a script expects
}

// A real drive never runs out: a batch run makes the cycles it is asked for.
struct CyclesCase {
  uint32_t cycles;  // 0: until ended
  // One expected answer for each cycle; its length also sets how many cycles the test runs. With
  // cycles 0 the five Y's are just where the test stops asking.
  std::string answers;
};

class RealDriveCyclesTest : public DeviceOperatorTest,
                            public ::testing::WithParamInterface<CyclesCase> {};

// Source and target share drive A, so a cycle takes two prompts and two keys before the question.
// For {3, "YYN"} the first two questions get Y and the third N, and Cycles() then gives 3: the
// cycle answered with N counts too.
TEST_P(RealDriveCyclesTest, MakesTheCyclesAskedFor) {
  Make(true);
  op->realDriveCycles = GetParam().cycles;
  std::string answers;
  for (size_t cycle = 0; cycle < GetParam().answers.size(); ++cycle) {
    for (const char* role : {"SOURCE", "TARGET"}) {
      Insert(role, 'A');
      PressAnyKey();
      EXPECT_EQ(op->Wait(), ' ');
    }
    Say("\r\nCopy another diskette (Y/N)? ");
    answers += static_cast<char>(*op->Wait());
  }
  EXPECT_EQ(answers, GetParam().answers);
  EXPECT_EQ(op->Cycles(), GetParam().answers.size());
}

INSTANTIATE_TEST_SUITE_P(Cycles, RealDriveCyclesTest,
                         ::testing::Values(CyclesCase{1, "N"}, CyclesCase{3, "YYN"},
                                           CyclesCase{0, "YYYYY"}),
                         [](const auto& info) {
                           return std::to_string(info.param.cycles) + "Cycles";
                         });

// The role stays TARGET throughout, so it is the refusal, not a change of role, that makes the
// next key wait for another diskette. Clearing the log in each round keeps the first refusal's
// entries out of the second's check.
TEST_F(DeviceOperatorTest, AProtectedOrMissingTargetInARealDriveWaitsForAnother) {
  Make(true);
  Insert("TARGET", 'A');
  for (const char* refusal :
       {"\r\nTarget diskette is write-protected\r\n",
        "\r\nDrive A: not ready\r\nMake sure a diskette is inserted into\r\n"}) {
    SCOPED_TRACE(refusal);
    changes.log.clear();
    Say(refusal);
    PressAnyKey();
    EXPECT_EQ(op->Wait(), ' ');
    EXPECT_EQ(changes.log, "await A;taken A;");
  }
}

// Without batch mode the answers are the typed keys in order, a, b and c, where batch mode gives a
// space. The log stays empty because the person does the swapping: the operator neither awaits a
// change nor reports a diskette as taken.
TEST_F(DeviceOperatorTest, InteractiveThePersonSwapsAndEveryKeyTakesWhatIsThere) {
  Make(false);
  t.keys.AddText("abc");
  Insert("SOURCE", 'A');
  PressAnyKey();
  EXPECT_EQ(op->Wait(), 'a');
  Insert("TARGET", 'A');
  PressAnyKey();
  EXPECT_EQ(op->Wait(), 'b');
  // A protected target swapped before the key is a diskette of its own.
  const int before = made;
  Say("\r\nTarget diskette is write-protected\r\n");
  PressAnyKey();
  EXPECT_EQ(op->Wait(), 'c');
  EXPECT_EQ(made, before + 1);
  EXPECT_EQ(changes.log, "");
}

// Runs the real waiting code on a fake kernel. Time passes only through the kernel's sleeps, so a
// test places the person's action at a numbered sleep and needs no second thread.
class DiskChangeWaitTest : public ::testing::Test {
 protected:
  // Only drive 1 is mapped, which is why the messages speak of B:. A floppy drive is described
  // without a sysfs path, a block device with one.
  DeviceDiskChanges Changes(DeviceKind kind) {
    const RealDrive device = kind == DeviceKind::kFloppyDrive
                                 ? RealDrive{FakeKernel::kFloppy, kind, ""}
                                 : RealDrive{FakeKernel::kDisk, kind, FakeKernel::kDiskSysfs};
    return DeviceDiskChanges(kernel, {{1, device}},
                             [this](const std::string& line) { told.push_back(line); });
  }
  // The person acts at the given sleep of the wait.
  void AtSleep(int when, std::function<void()> act) {
    kernel.onSleep = [when, act, count = 0]() mutable {
      if (++count == when) act();
    };
  }
  testing::FakeDiskette Floppy(uint8_t seed) {
    return testing::DisketteOf(testing::MakeImage(testing::FormatOf(1440), "", seed), 2, 18, 500);
  }

  FakeKernel kernel;
  std::vector<std::string> told;
};

// The first diskette is never ejected by the test, so waiting for an empty drive would not do.
// Taken comes first to give the wait a state to compare with; the swap at the third sleep means at
// least three poll intervals have passed.
TEST_F(DiskChangeWaitTest, TheFloppyDriverTellsASwapByItsGenerationCount) {
  kernel.InsertFloppy(Floppy(1));
  DeviceDiskChanges changes = Changes(DeviceKind::kFloppyDrive);
  changes.Taken(1);
  AtSleep(3, [this] { kernel.InsertFloppy(Floppy(2)); });
  changes.AwaitChange(1);
  EXPECT_EQ(told, std::vector<std::string>{"waiting for a diskette change in B:"});
  EXPECT_GE(kernel.sleptMs, 3 * DeviceDiskChanges::kPollMs);
}

// Taken finds no diskette here, and that must not count as a change. The last check shows that the
// wait did not end before the fifth sleep brought one.
TEST_F(DiskChangeWaitTest, AnEmptyFloppyDriveWaitsForADiskette) {
  DeviceDiskChanges changes = Changes(DeviceKind::kFloppyDrive);
  changes.Taken(1);
  AtSleep(5, [this] { kernel.InsertFloppy(Floppy(2)); });
  changes.AwaitChange(1);
  EXPECT_TRUE(kernel.floppy.has_value());
}

TEST_F(DiskChangeWaitTest, ABlockDevicesMediumGoesAndComesBack) {
  const auto image = testing::MakeImage(testing::FormatOf(1440));
  kernel.InsertDisk(image, false);
  DeviceDiskChanges changes = Changes(DeviceKind::kBlockDevice);
  changes.Taken(1);
  // Only the first condition increments count, so both look at the same sleep: out at the second,
  // back at the fourth. The same image returns, so its contents cannot reveal the change. A wait
  // ending at the removal would leave the disk missing below.
  kernel.onSleep = [this, &image, count = 0]() mutable {
    if (++count == 2) kernel.EjectDisk();
    if (count == 4) kernel.InsertDisk(image, false);
  };
  changes.AwaitChange(1);
  EXPECT_TRUE(kernel.disk.has_value());
  EXPECT_EQ(told.size(), 1u);
}

// The host marks a hard disk given as a drive; the program's own check refuses it.
TEST(FixedDiskAsADrive, IsRefusedAsANonRemovableDevice) {
  testing::TestPc t;
  t.pc.dos.fixedMediaDrives.insert(1);
  t.SetCommandLine("A: B:");
  EXPECT_EQ(t.Run(), 1);
  EXPECT_NE(t.Screen().find("Error: Cannot copy to a non-removal device"), std::string::npos)
      << t.Screen();
  EXPECT_TRUE(t.pc.bios.calls.empty());  // nothing reached the disk
}

}  // namespace
}  // namespace mirrox::host
