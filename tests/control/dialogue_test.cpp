/*
 * Puts the operator dialogue in front of a simulated PC and checks what shows on the screen, which
 * keys are left, which sounds are made and how the program ends. Keys pushed on the keyboard are
 * already waiting when the call starts, while keys added to the script are handed over when the
 * dialogue asks for one. A scripted key can carry a callback, which lets a test look at the
 * machine while a question is still open. Tests that loop over cases build a new TestPc per case,
 * so screen and queues start empty.
 */
#include "control/dialogue.h"

#include <gtest/gtest.h>

#include "control/context.h"
#include "control/program.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest() : ctx(t.pc) { ctx.readKeyHook = DefaultReadKey; }
  // Must stay declared before ctx, which is built from t.pc; members are constructed in
  // declaration order.
  TestPc t;
  Context ctx;
};

TEST_F(DialogueTest, EscapeDeclinedLeavesTheRowAsItWas) {
  // A bare Enter takes the default N. In "x\x1bn" the x and the second Escape answer nothing, and
  // only the n closes the question.
  for (const std::string answer : {"n", "N", "\r", "x\x1bn", "Yn"}) {
    SCOPED_TRACE("answer " + answer);
    TestPc fresh;
    Context c(fresh.pc);
    c.readKeyHook = DefaultReadKey;
    platform::Console& console = fresh.pc.console;
    console.Write("\r\n\r\n");
    console.textAttr = 0x1E;
    console.Write("  Reading...     18 kb (1%)");
    // The attribute now differs from the row's 0x1E, so the later check for 0x07 notices an
    // attribute left over from drawing the question.
    console.textAttr = 0x07;
    const platform::ScreenRow before = console.ReadRow(3);
    std::string question;
    int cursor = 0;
    bool break_checking = true;
    // F1 is no answer, so its callback samples the open question and the dialogue goes on to the
    // next key.
    fresh.keys.Add(kF1, [&] {
      question = console.RowText(3);
      cursor = console.WhereX();
      break_checking = console.checkBreak;
    });
    for (size_t i = answer == "Yn" ? 1 : 0; i < answer.size(); ++i) {
      fresh.keys.AddText(std::string(1, answer[i]));
    }
    fresh.pc.keyboard.Push(kEscapeKey);
    EXPECT_TRUE(CheckEscape(c)) << answer;
    EXPECT_EQ(question.substr(0, 51), "You have pressed Escape. Do you want to quit? [N]  ");
    // Columns count from 1: the text up to "[N]" takes 49, one blank follows, and the cursor waits
    // in column 51.
    EXPECT_EQ(cursor, 51);
    EXPECT_EQ(console.ReadRow(3), before) << answer;
    // The progress text is 27 characters long, so the cursor belongs in column 28 again.
    EXPECT_EQ(console.WhereX(), 28);
    EXPECT_EQ(console.WhereY(), 3);
    EXPECT_EQ(console.textAttr, 0x07);
    EXPECT_EQ(console.CursorShape(), platform::Console::kNormalCursorShape);
    EXPECT_FALSE(break_checking);
    EXPECT_TRUE(console.checkBreak);
    size_t resets = 0;
    for (const auto& call : fresh.pc.bios.calls) resets += call.function == platform::kDiskReset;
    EXPECT_EQ(resets, 1u) << answer;
    EXPECT_EQ(fresh.keys.Left(), 0u);
  }
}

TEST_F(DialogueTest, TheQuestionIsDrawnInTheRowsFirstAttribute) {
  t.pc.console.textAttr = 0x4F;
  t.pc.console.Write("x");
  std::vector<uint8_t> attributes;
  // Column 10 lies beyond the single "x", so the sampled cell belongs to the question.
  t.keys.Add('n', [&] { attributes.push_back(t.pc.console.At(1, 10).attribute); });
  t.pc.keyboard.Push(kEscapeKey);
  CheckEscape(ctx);
  EXPECT_EQ(attributes, std::vector<uint8_t>{0x4F});
}

TEST_F(DialogueTest, EscapeConfirmedEndsWithOneLineEnd) {
  for (const char* answer : {"y", "Y"}) {
    SCOPED_TRACE(answer);
    TestPc fresh;
    Context c(fresh.pc);
    c.readKeyHook = DefaultReadKey;
    fresh.pc.console.Write("progress");
    fresh.keys.AddText(answer);
    fresh.pc.keyboard.Push(kEscapeKey);
    // The exit arrives as an exception; reaching the line after the call means that the
    // confirmation was ignored.
    try {
      CheckEscape(c);
      ADD_FAILURE() << "no exit";
    } catch (const platform::ProgramExit& exit) {
      EXPECT_EQ(exit.code, 1);
    }
    EXPECT_EQ(fresh.pc.console.Transcript(), "progress\r\n");
  }
}

TEST_F(DialogueTest, OtherKeysDuringAPassAreSwallowed) {
  EXPECT_FALSE(CheckEscape(ctx));
  t.pc.keyboard.Push('a');
  EXPECT_FALSE(CheckEscape(ctx));
  EXPECT_FALSE(t.pc.keyboard.KeyWaiting());
  // Escape has scan code 1 as well, but here the character byte is zero, so the key must not open
  // the question.
  t.pc.keyboard.Push(0x0100);  // an extended key whose scan code is 1
  EXPECT_FALSE(CheckEscape(ctx));
  EXPECT_EQ(t.pc.console.Transcript(), "");
}

TEST_F(DialogueTest, PressAnyKeyDiscardsTypeAheadAndRepeatsNothingAfterEscape) {
  t.pc.keyboard.Push('a');
  t.pc.keyboard.Push('b');
  // Escape opens the quit question and the n declines it. The wait then resumes without a second
  // prompt, and k is the key that ends it.
  t.keys.Add(kEscapeKey);
  t.keys.AddText("n");
  t.keys.Add('k', [&] { t.pc.keyboard.Push('z'); });
  PressAnyKey(ctx);
  EXPECT_EQ(t.pc.console.Transcript(), "\r\nPress any key when ready . . .\r\n");
  EXPECT_FALSE(t.pc.keyboard.KeyWaiting());  // the key after the accepted one is gone too
  EXPECT_EQ(t.keys.Left(), 0u);
}

TEST_F(DialogueTest, AskCopyAnother) {
  struct Case {
    std::vector<platform::KeyWord> keys;
    bool yes;
    std::string transcript;
  };
  const std::string ask = "\r\nCopy another diskette (Y/N)? ";
  // Character keys are echoed with a line end, even wrong ones, before the question is repeated.
  // The two function keys leave no echo: Shift-F6 counts as yes, F1 just brings the question
  // again.
  const std::vector<Case> cases = {
      {{'y'}, true, ask + "y\r\n"},
      {{'N'}, false, ask + "N\r\n"},
      {{'x', 'n'}, false, ask + "x\r\n" + ask + "n\r\n"},
      {{kEscapeKey, 'Y'}, true, ask + "\x1b\r\n" + ask + "Y\r\n"},
      {{kShiftF6}, true, ask},
      {{kF1, 'n'}, false, ask + ask + "n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transcript);
    TestPc fresh;
    Context cx(fresh.pc);
    fresh.pc.keyboard.Push('y');  // typed ahead: flushed
    for (auto key : c.keys) fresh.keys.Add(key);
    EXPECT_EQ(AskCopyAnother(cx), c.yes);
    EXPECT_EQ(fresh.pc.console.Transcript(), c.transcript);
  }
}

TEST_F(DialogueTest, AlarmFactors) {
  Alarm(ctx, 0);
  EXPECT_EQ(t.pc.console.Transcript(), "\a");
  EXPECT_EQ(t.tone.events, std::vector<std::string>{"bell"});
  t.tone.events.clear();
  Alarm(ctx, 5);
  EXPECT_EQ(t.tone.events, (std::vector<std::string>{"sound 1500", "delay 250", "nosound"}));
  EXPECT_EQ(t.pc.console.Transcript(), "\a");
}

}  // namespace
}  // namespace mirrox
