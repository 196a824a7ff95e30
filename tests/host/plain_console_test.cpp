#include "host/console/plain_console.h"

#include <gtest/gtest.h>

#include "control/context.h"
#include "control/dialogue.h"
#include "support/captured.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

using testing::Captured;

TEST(PlainConsoleTest, PlainTextForOutputThatIsNotATerminal) {
  testing::TestPc t;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, false);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r\nline\r\n\r  Reading...  4\r  Reading...  9\r");
  t.pc.console.Write("\nkb\a \x9b\x9d\x86\xAF\r\n");
  t.pc.console.WriteDirect(5, 1, 0x70, "question");
  EXPECT_EQ(out.Text(), "\nline\n\r  Reading...  4\r  Reading...  9\nkb øØå¤\n");
}

TEST(PlainConsoleTest, ControlCodesInTheTextAreGlyphs) {
  testing::TestPc t;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, false);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r\nVolume in drive A: is 'A\x1b[2J\x0c\x7f'\r\n");
  EXPECT_EQ(out.Text(), "\nVolume in drive A: is 'A←[2J♀⌂'\n");
}

TEST(PlainConsoleTest, OnATerminalBelRings) {
  testing::TestPc t;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, true);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r\nError: Drive not ready\a\r\n");
  EXPECT_EQ(out.Text(), "\nError: Drive not ready\a\n");
}

TEST(PlainConsoleTest, OnATerminalTheEscapeQuestionShowsAndGoes) {
  testing::TestPc t;
  Context ctx(t.pc);
  ctx.readKeyHook = DefaultReadKey;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, true);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r  Writing...     18 kb (1%)");
  t.keys.AddText("n");
  t.pc.keyboard.Push(testing::kEscapeKey);
  EXPECT_TRUE(CheckEscape(ctx));
  EXPECT_EQ(out.Text(),
            "\r  Writing...     18 kb (1%)"
            "\rYou have pressed Escape. Do you want to quit? [N]\x1b[K"
            "\r  Writing...     18 kb (1%)\x1b[K");
}

}  // namespace
}  // namespace mirrox::host
