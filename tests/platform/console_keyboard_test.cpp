#include <gtest/gtest.h>

#include <functional>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/test_pc.h"

namespace mirrox::platform {
namespace {

TEST(ConsoleTest, WritesAtTheCursorInTheCurrentAttribute) {
  FakeTone tone;
  Console console(tone);
  console.keepTranscript = true;
  console.Write("ab\r\nc");
  console.textAttr = 0x8F;
  // d lands in column 2 after the c, the return goes back to column 1 and e replaces the c, which
  // gives "ed" with the cursor in column 2. The bell takes no cell, but it stays in the
  // transcript.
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
  // 80 characters fill the row and the 81st goes to column 1 of the next, leaving the cursor in
  // column 2.
  console.Write(std::string(81, 'x'));
  EXPECT_EQ(console.WhereX(), 2);
}

// The wrap after column 80 ends a full row; its line end does not end it again.
TEST(ConsoleTest, AFullRowEndsOnce) {
  const std::string full(80, '=');
  const struct {
    const char* how;
    std::vector<std::string> writes;
    int row;  // of the cursor, in column 1, with "next" on it
  } cases[] = {
      {"CR LF in the same write", {full + "\r\n"}, 2},
      {"CR LF written after", {full, "\r\n"}, 2},
      {"CR and LF apart", {full, "\r", "\n"}, 2},
      {"LF alone", {full + "\n"}, 2},
      {"an empty line after it", {full + "\r\n\r\n"}, 3},
      {"79 columns", {full.substr(1) + "\r\n"}, 2},
      {"81 columns", {full + "=\r\n"}, 3},
      {"a bell in between", {full, "\a\r\n"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    FakeTone tone;
    Console console(tone);
    for (const std::string& write : c.writes) console.Write(write);
    console.Write("next");
    EXPECT_EQ(console.RowText(c.row).substr(0, 5), "next ");
    EXPECT_EQ(console.WhereY(), c.row);
  }
  // A cursor moved after the wrap owes it no more.
  FakeTone tone;
  Console console(tone);
  console.Write(full);
  console.GotoXY(1, 2);
  console.Write("\r\nnext");
  EXPECT_EQ(console.RowText(3).substr(0, 5), "next ");
}

TEST(ConsoleTest, RowSaveAndRestoreKeepsCharactersAndAttributes) {
  FakeTone tone;
  Console console(tone);
  console.keepTranscript = true;
  console.textAttr = 0x1E;
  console.Write("progress");
  // The saved row holds an attribute for each cell: 0x1E under the eight letters and 0x07 in the
  // cells that were never written, which is why column 80 is checked separately at the end.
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

// Every notice, as a renderer would hear it.
struct NoticeLog : ScreenObserver {
  void Written(std::string_view text) override { log += "text(" + std::string(text) + ")"; }
  void CellsChanged(int row, int first, int last) override {
    log += "cells(" + std::to_string(row) + "," + std::to_string(first) + "-" +
           std::to_string(last) + ")";
  }
  void CursorMoved(int row, int column) override {
    log += "cursor(" + std::to_string(row) + "," + std::to_string(column) + ")";
  }
  void Scrolled(int lines) override { log += "scroll(" + std::to_string(lines) + ")"; }
  void CursorShapeChanged(uint16_t shape) override {
    log += "shape(" + std::to_string(shape) + ")";
  }
  void Bell() override { log += "bell"; }
  std::string log;
};

TEST(ConsoleTest, ObserversHearEveryChangeInOrder) {
  FakeTone tone;
  Console console(tone);
  NoticeLog notices;
  console.AddObserver(&notices);
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* heard;
  };
  // The cases share one console, so each starts where the previous one left the cursor. Within a
  // Write the cell notices come first, then the whole text, then the cursor. A bell splits a run
  // of cells in two. GotoXY takes the column first, whereas the notices give the row first.
  const Case cases[] = {
      {"text", [&] { console.Write("ab"); }, "cells(1,1-2)text(ab)cursor(1,3)"},
      {"a rewrite after a lone return", [&] { console.Write("\rxyz"); },
       "cells(1,1-3)text(\rxyz)cursor(1,4)"},
      {"a bell between cells", [&] { console.Write("c\ad"); },
       "cells(1,4-4)bellcells(1,5-5)text(c\ad)cursor(1,6)"},
      {"a line end", [&] { console.Write("\r\n"); }, "text(\r\n)cursor(2,1)"},
      {"cleared to the end", [&] { console.ClrEol(); }, "cells(2,1-80)"},
      {"direct", [&] { console.WriteDirect(5, 10, 0x70, "ask"); }, "cells(5,10-12)"},
      {"a row put back", [&] { console.WriteRow(5, console.ReadRow(4)); }, "cells(5,1-80)"},
      {"a move", [&] { console.GotoXY(7, 3); }, "cursor(3,7)"},
      {"a new shape", [&] { console.SetCursorShape(0x2000); }, "shape(8192)"},
      {"the same shape", [&] { console.SetCursorShape(0x2000); }, ""},
      {"scrolling at the bottom",
       [&] {
         console.GotoXY(1, 25);
         // The move to the bottom row sends a cursor notice of its own, which is dropped here so
         // that only the Write is compared.
         notices.log.clear();
         console.Write("x\r\n");
       },
       "cells(25,1-1)scroll(1)text(x\r\n)"},  // the cursor stays where it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    notices.log.clear();
    c.act();
    EXPECT_EQ(notices.log, c.heard);
  }
}

TEST(KeyboardTest, ScriptedKeysAreTypedOnlyWhenTheProgramWaits) {
  testing::TestPc t;
  // Keys added to t.keys reach this keyboard only through ReadKey or Idle; KeyWaiting doesn't draw
  // on the script.
  Keyboard& keyboard = t.pc.keyboard;
  t.keys.AddText("ab");
  EXPECT_FALSE(keyboard.KeyWaiting());  // a flush or an Escape check sees nothing
  EXPECT_EQ(keyboard.ReadKey(), 'a');   // a blocking read takes the next
  keyboard.Idle();                      // a poll loop's idle time types one
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 'b');
  keyboard.Push(0x011B);
  // WaitAndRead returns the full 16-bit key word, where ReadKey above gave the character.
  EXPECT_EQ(keyboard.WaitAndRead(), 0x011B);
  // With nothing left to type, a blocking read ends the program by an exception and leaves a
  // message, where otherwise the test would hang.
  EXPECT_THROW(keyboard.ReadKey(), ProgramExit);  // the script has run out
  EXPECT_EQ(t.diagnostics, "no more keys to type: the program waited for one\n");
}

}  // namespace
}  // namespace mirrox::platform
