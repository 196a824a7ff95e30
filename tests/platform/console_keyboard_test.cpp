#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/test_pc.h"

namespace mirrox::platform {
namespace {

TEST(ConsoleTest, WritesAtTheCursorInTheCurrentAttribute) {
  FakeTone tone;
  Console console(tone);
  console.Write("ab\r\nc");
  console.textAttr = 0x8F;
  console.Write("d\re\a");
  EXPECT_EQ(console.RowText(1).substr(0, 2), "ab");
  EXPECT_EQ(console.RowText(2).substr(0, 2), "ed");
  EXPECT_EQ(console.At(2, 1).attribute, 0x8F);
  EXPECT_EQ(console.At(2, 2).attribute, 0x8F);
  EXPECT_EQ(console.At(1, 1).attribute, 0x07);
  EXPECT_EQ(console.WhereX(), 2);
  EXPECT_EQ(console.WhereY(), 2);
  EXPECT_EQ(tone.events, std::vector<std::string>{"bell"});
  EXPECT_EQ(console.Transcript(), "ab\r\ncd\re\a");
}

TEST(ConsoleTest, ScrollsAtTheBottomAndWrapsAtColumn80) {
  FakeTone tone;
  Console console(tone);
  for (int i = 1; i <= 26; ++i) console.Write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(console.RowText(1).substr(0, 6), "line 3");
  EXPECT_EQ(console.RowText(24).substr(0, 7), "line 26");
  EXPECT_EQ(console.WhereY(), 25);
  console.Write(std::string(81, 'x'));
  EXPECT_EQ(console.WhereX(), 2);
}

TEST(ConsoleTest, RowSaveAndRestoreKeepsCharactersAndAttributes) {
  FakeTone tone;
  Console console(tone);
  console.textAttr = 0x1E;
  console.Write("progress");
  const ScreenRow saved = console.ReadRow(1);
  console.GotoXY(1, 1);
  console.textAttr = 0x07;
  console.ClrEol();
  console.WriteDirect(1, 1, 0x70, "question");
  EXPECT_EQ(console.At(1, 1).attribute, 0x70);
  EXPECT_EQ(console.WhereX(), 1);  // direct writes leave the cursor
  console.WriteRow(1, saved);
  EXPECT_EQ(console.RowText(1).substr(0, 9), "progress ");
  EXPECT_EQ(console.At(1, 1).attribute, 0x1E);
  EXPECT_EQ(console.At(1, 80).attribute, 0x07);
  EXPECT_EQ(console.Transcript(), "progress");  // direct writes are no output
}

TEST(KeyboardTest, ScriptedKeysAreTypedOnlyWhenTheProgramWaits) {
  testing::TestPc t;
  Keyboard& keyboard = t.pc.keyboard;
  t.keys.AddText("ab");
  EXPECT_FALSE(keyboard.KeyWaiting());  // a flush or an Escape check sees nothing
  EXPECT_EQ(keyboard.ReadKey(), 'a');   // a blocking read takes the next
  keyboard.Idle();                      // a poll loop's idle time types one
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 'b');
  keyboard.Push(0x011B);
  EXPECT_EQ(keyboard.WaitAndRead(), 0x011B);
  EXPECT_THROW(keyboard.ReadKey(), ProgramExit);  // the script has run out
  EXPECT_EQ(t.diagnostics, "no more keys to type: the program waited for one\n");
}

}  // namespace
}  // namespace mirrox::platform
