/*
 * Plays the program's side of a disk-copy dialogue and checks how Operator answers it. The tests
 * write prompts to the console, where the Operator listens as an observer; it puts the next image
 * of a drive's stack in when a prompt asks for a diskette, and Wait returns the key that the last
 * prompt calls for. Make has to come first in each test, since there is no Operator before it. The
 * order of the prompts matters, because each one changes what is inserted or answered next.
 */
#include "host/run/operator.h"

#include <gtest/gtest.h>

#include "platform/memory_medium.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

// A medium that knows which image of a stack it is.
struct NamedMedium : platform::MemoryMedium {
  // The name is the image's path, which In reads back to tell which image of the stack is in the
  // drive.
  explicit NamedMedium(std::string image) : name(std::move(image)) {}
  std::string name;
};

class OperatorTest : public ::testing::Test {
 protected:
  void Make(const std::map<uint8_t, std::vector<std::string>>& stacks, bool batch) {
    std::map<uint8_t, OperatedDrive> drives;
    for (const auto& [drive, images] : stacks) drives[drive].images = images;
    // The factory opens no file: it wraps the path in a NamedMedium, so the stacks can hold
    // made-up names.
    op = std::make_unique<Operator>(
        t.pc.bios, std::move(drives),
        [](const std::string& path, const MediumSetting&) {
          return std::make_unique<NamedMedium>(path);
        },
        batch, &t.keys);
    t.pc.console.AddObserver(op.get());
  }
  // What the program writes, as it writes it.
  void Say(const std::string& text) { t.pc.console.Write(text); }
  void Insert(const char* role, char drive) {
    Say(std::string("\r\nInsert ") + role + " diskette in drive " + drive + ":\r\n");
  }
  void PressAnyKey() { Say("\r\nPress any key when ready . . .\r\n"); }
  void AskAnother() { Say("\r\nCopy another diskette (Y/N)? "); }
  std::string In(uint8_t drive) {
    // The cast gives null for an empty drive, which then reads as "(empty)".
    auto* medium = dynamic_cast<NamedMedium*>(t.pc.bios.MediumIn(drive));
    return medium ? medium->name : "(empty)";
  }

  testing::TestPc t;
  std::unique_ptr<Operator> op;
};

TEST_F(OperatorTest, TwoDrivesTakeTheirStacksInOrder) {
  Make({{0, {"s1", "s2"}}, {1, {"t1", "t2"}}}, true);
  Insert("SOURCE", 'A');
  Insert("TARGET", 'B');
  EXPECT_EQ(In(0), "s1");
  EXPECT_EQ(In(1), "t1");
  PressAnyKey();
  EXPECT_EQ(op->Wait(), ' ');
  // Progress lines rewritten with a carriage return come between the prompts and must not disturb
  // the next answer.
  Say("\r  Reading...      9 kb (0%)\r  Reading...   1440 kb (100%)\r\n");
  AskAnother();
  EXPECT_EQ(op->Wait(), 'Y');
  Insert("SOURCE", 'A');
  Insert("TARGET", 'B');
  EXPECT_EQ(In(0), "s2");
  EXPECT_EQ(In(1), "t2");
  AskAnother();
  EXPECT_EQ(op->Wait(), 'N');
}

TEST_F(OperatorTest, OneDriveTakesSourceThenTarget) {
  Make({{0, {"src", "dst", "src2"}}}, true);
  Insert("SOURCE", 'A');
  EXPECT_EQ(In(0), "src");
  // Source and target share one stack here, so each prompt takes the next image whatever its role.
  Insert("TARGET", 'A');
  EXPECT_EQ(In(0), "dst");
  AskAnother();
  EXPECT_EQ(op->Wait(), 'N');  // a second cycle needs two images, one is left
  Insert("SOURCE", 'A');
  EXPECT_EQ(In(0), "src2");
  Insert("TARGET", 'A');
  EXPECT_EQ(In(0), "(empty)");  // the stack is used up
}

TEST_F(OperatorTest, MultiCopyNeedsOnlyTargets) {
  Make({{0, {"src"}}, {1, {"t1", "t2"}}}, true);
  Insert("SOURCE", 'A');
  Insert("TARGET", 'B');
  Say("\r\nCopy no. 1 has been made\r\n");
  AskAnother();
  // The source stack is used up, yet the answer is yes: a further copy of the same source needs
  // only t2.
  EXPECT_EQ(op->Wait(), 'Y');
  Insert("TARGET", 'B');
  EXPECT_EQ(In(0), "src");
  EXPECT_EQ(In(1), "t2");
  Say("\r\nCopy no. 2 has been made\r\n");
  AskAnother();
  EXPECT_EQ(op->Wait(), 'N');
}

TEST_F(OperatorTest, AProtectedTargetIsReplacedOrTheCopyAbandoned) {
  Make({{0, {"src"}}, {1, {"locked", "open"}}}, true);
  Insert("SOURCE", 'A');
  Insert("TARGET", 'B');
  PressAnyKey();
  EXPECT_EQ(op->Wait(), ' ');
  Say("\r\nTarget diskette is write-protected\r\n");
  PressAnyKey();
  EXPECT_EQ(op->Wait(), ' ');
  // The second key press after the message comes with the next image of the stack already in the
  // drive.
  EXPECT_EQ(In(1), "open");
  // No target is left after "open", so there is nothing to replace it with and the copy has to be
  // given up.
  Say("\r\nDrive B: not ready\r\nMake sure a diskette is inserted into\r\n"
      "the drive and the door is closed\r\n");
  PressAnyKey();
  EXPECT_EQ(op->Wait(), 0x011B);  // Escape, then yes to the question
  EXPECT_EQ(op->Wait(), 'Y');
}

TEST_F(OperatorTest, WithoutBatchTheKeysComeFromTheOperatorsKeyboard) {
  Make({{0, {"src"}}}, false);
  t.keys.AddText("k");
  Insert("SOURCE", 'A');
  EXPECT_EQ(In(0), "src");
  PressAnyKey();
  EXPECT_EQ(op->Wait(), 'k');
  // The one typed key is used up, and without batch mode none is made up in its place.
  EXPECT_EQ(op->Wait(), std::nullopt);
}

TEST_F(OperatorTest, AnUnexpectedWaitInBatchModeGetsNoKey) {
  Make({{0, {"src"}}}, true);
  // This text asks for nothing, so there is no answer to give; a guessed key could confirm
  // something unforeseen.
  Say("something else\r\n");
  EXPECT_EQ(op->Wait(), std::nullopt);
}

}  // namespace
}  // namespace mirrox::host
