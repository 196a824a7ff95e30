#include "host/console/terminal_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <vector>

#include "control/context.h"
#include "control/dialogue.h"
#include "host/console/codepage.h"
#include "support/captured.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

using testing::Captured;

// Enough of a terminal to show what the renderer sends: text, CR, LF with
// scrolling, BEL, cursor moves, erase to the end of the line, SGR colours,
// blink and bold, cursor visibility and style, and wrapping (on, xterm-like,
// until the renderer turns it off).
class MiniTerminal {
 public:
  struct Cell {
    char32_t glyph = U' ';
    uint8_t attribute = 0x07;
  };

  MiniTerminal(int columns, int rows) : columns_(columns), rows_(rows) { Resize(columns, rows); }

  // Keeps what fits from the top left: cells past a narrower width are lost, and cells gained by
  // widening are blank in 0x07. Only the column is pulled back inside, so a caller must keep row
  // within the new height.
  void Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    cells_.resize(static_cast<size_t>(rows));
    for (auto& row : cells_) row.resize(static_cast<size_t>(columns));
    column = std::min(column, columns);
  }

  void Feed(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<uint8_t>(c));
  }

  const Cell& At(int r, int c) const {
    return cells_[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
  }
  // A row's glyphs, trailing blanks dropped; one that is not ASCII as '#'.
  std::string Text(int r) const {
    std::string text;
    for (int c = 1; c <= columns_; ++c) {
      const char32_t glyph = At(r, c).glyph;
      text.push_back(glyph < 0x80 ? static_cast<char>(glyph) : '#');
    }
    return text.erase(text.find_last_not_of(' ') + 1);
  }
  // The rows that end with the cursor's.
  std::vector<std::string> RowsTo(int last_row) const {
    std::vector<std::string> rows;
    for (int r = 1; r <= last_row; ++r) rows.push_back(Text(r));
    return rows;
  }

  int row = 1;
  int column = 1;
  bool cursorVisible = true;
  bool wrap = true;
  std::string cursorStyle;
  int bells = 0;

 private:
  void Byte(uint8_t byte) {
    if (!sequence_.empty()) return SequenceByte(byte);
    if (utf8_left_ > 0) {
      code_ = code_ << 6 | (byte & 0x3Fu);
      if (--utf8_left_ == 0) Print(code_);
      return;
    }
    // Two- and three-byte UTF-8: the mask keeps the lead byte's payload, and each following byte
    // adds six bits. E2 94 80 gives 0x02, then 0x94, then U+2500.
    if (byte >= 0xC0) {
      utf8_left_ = byte >= 0xE0 ? 2 : 1;
      code_ = byte & (byte >= 0xE0 ? 0x0Fu : 0x1Fu);
      return;
    }
    switch (byte) {
      case 0x1B:
        sequence_ = "\x1b";
        return;
      case '\r':
        column = 1;
        pending_wrap_ = false;
        return;
      case '\n':
        LineFeed();
        return;
      case '\a':
        ++bells;
        return;
      default:
        ASSERT_GE(byte, 0x20) << "a raw control byte reached the terminal";
        Print(byte);
    }
  }

  void SequenceByte(uint8_t byte) {
    sequence_.push_back(static_cast<char>(byte));
    if (sequence_.size() == 2 && byte != '[') {
      ADD_FAILURE() << "unexpected escape sequence";
      sequence_.clear();
      return;
    }
    // The size test keeps the '[' itself, 0x5B, from counting as the final byte. For ESC [11D the
    // five characters give substr(2, 2), "11", and the final 'D'.
    if (sequence_.size() > 2 && byte >= 0x40 && byte <= 0x7E) {
      Sequence(sequence_.substr(2, sequence_.size() - 3), static_cast<char>(byte));
      sequence_.clear();
    }
  }

  // from_chars leaves value alone when the text does not start with a number, so both "" and "?25"
  // give the fallback.
  static int Number(std::string_view text, int fallback) {
    int value = fallback;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  void Sequence(std::string_view parameters, char final) {
    // A wrap still owed from the last column is cancelled, so the next glyph lands where the
    // cursor now stands.
    pending_wrap_ = false;
    const int n = Number(parameters, 1);
    switch (final) {
      case 'A':
        row = std::max(1, row - n);
        return;
      case 'B':
        row = std::min(rows_, row + n);
        return;
      case 'C':
        column = std::min(columns_, column + n);
        return;
      case 'D':
        column = std::max(1, column - n);
        return;
      case 'K':
        for (int c = column; c <= columns_; ++c) Put(row, c, Cell{U' ', attribute_});
        return;
      case 'm':
        return Sgr(parameters);
      case 'h':
      case 'l':
        if (parameters == "?25") cursorVisible = final == 'h';
        if (parameters == "?7") wrap = final == 'h';
        return;
      case 'q':
        cursorStyle = std::string(parameters);
        return;
      default:
        ADD_FAILURE() << "unexpected sequence final " << final;
    }
  }

  // SGR colours are red, green, blue from bit 0; CGA colours blue, green, red.
  static uint8_t Cga(int sgr) {
    // Swaps bits 0 and 2 and keeps bit 1: SGR 1, red, becomes 4, and SGR 3, yellow, becomes 6.
    return static_cast<uint8_t>((sgr & 1) << 2 | (sgr & 2) | (sgr & 4) >> 2);
  }

  // Parameters apply from left to right to the running attribute, and an empty one counts as 0,
  // the reset. "0;1;37;44" goes through 0x07, 0x0F, 0x0F and 0x1F: 30 to 37 leave the bold bit
  // alone, 90 to 97 set it, and a background leaves blink in bit 7.
  void Sgr(std::string_view parameters) {
    size_t at = 0;
    for (;;) {
      const size_t end = std::min(parameters.find(';', at), parameters.size());
      const int p = Number(parameters.substr(at, end - at), 0);
      if (p == 0) attribute_ = 0x07;
      if (p == 5) attribute_ |= 0x80;
      if (p == 1) attribute_ |= 0x08;
      if (p >= 30 && p <= 37) attribute_ = static_cast<uint8_t>((attribute_ & 0xF8) | Cga(p - 30));
      if (p >= 90 && p <= 97)
        attribute_ = static_cast<uint8_t>((attribute_ & 0xF0) | Cga(p - 90) | 8);
      if (p >= 40 && p <= 47)
        attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | Cga(p - 40) << 4);
      if (end == parameters.size()) break;
      at = end + 1;
    }
  }

  void Print(char32_t glyph) {
    // The wrap is carried out only when another glyph comes, so a row filled to its last column
    // does not scroll by itself.
    if (pending_wrap_) {
      pending_wrap_ = false;
      column = 1;
      LineFeed();
    }
    Put(row, column, Cell{glyph, attribute_});
    if (column < columns_) {
      ++column;
    } else {
      // With wrapping off the cursor stays here and the next glyph overwrites the last column.
      pending_wrap_ = wrap;
    }
  }

  void Put(int r, int c, Cell cell) {
    cells_[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = cell;
  }

  void LineFeed() {
    column = 1;  // the terminal's ONLCR
    if (row < rows_) {
      ++row;
      return;
    }
    // On the bottom row the top row is dropped and a blank one in 0x07 added, so the number of
    // rows stays the same.
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<size_t>(columns_));
  }

  int columns_;
  int rows_;
  std::vector<std::vector<Cell>> cells_;
  uint8_t attribute_ = 0x07;
  bool pending_wrap_ = false;
  std::string sequence_;
  int utf8_left_ = 0;
  char32_t code_ = 0;
};

struct Size {
  int columns;
  int rows;
};

void PrintTo(const Size& size, std::ostream* out) {
  *out << size.columns << "x" << size.rows;
}

std::string NameOf(const ::testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
}

// Members are built in the order declared. The screen comes last because it is given the captured
// file, the console and a callback that reads new_size, and it is destroyed first, while the file
// can still take its closing bytes.
class TerminalScreenTest : public ::testing::TestWithParam<Size> {
 protected:
  TerminalScreenTest()
      : size(GetParam()),
        terminal(size.columns, size.rows),
        screen(out.file(), t.pc.console, TerminalStrings{}, {size.columns, size.rows},
               [this] { return std::exchange(new_size, std::nullopt); }) {
    t.pc.console.AddObserver(&screen);
    ctx.readKeyHook = DefaultReadKey;
  }

  // The terminal after everything was sent, against the program's screen:
  // the rows it shows, cut at its width, and the cursor.
  void ExpectSameScreen() {
    screen.Flushed();
    terminal.Feed(out.Next());
    const platform::Console& console = t.pc.console;
    // The cursor rows line the two screens up. With the console at row 25 and a 10-row terminal at
    // row 10 the offset is 15, and console rows 16 to 25 are compared. With a 30-row terminal at
    // row 30 it is -5, and the top five rows are skipped.
    const int offset = console.WhereY() - terminal.row;
    for (int row = 1; row <= size.rows; ++row) {
      const int model_row = row + offset;
      if (model_row < 1 || model_row > platform::Console::kRows) continue;
      for (int column = 1; column <= size.columns; ++column) {
        const platform::Cell cell = column <= platform::Console::kColumns
                                        ? console.At(model_row, column)
                                        : platform::Cell{};
        const MiniTerminal::Cell& shown = terminal.At(row, column);
        ASSERT_EQ(shown.glyph, Cp865ToUnicode(cell.character))
            << "row " << model_row << " column " << column;
        ASSERT_EQ(shown.attribute, cell.attribute) << "row " << model_row << " column " << column;
      }
    }
    // A console cursor past a narrow terminal's edge is expected in the last column: 70 on 40
    // columns gives 40.
    EXPECT_EQ(terminal.column, std::min(console.WhereX(), size.columns));
  }

  Size size;
  testing::TestPc t;
  Context ctx{t.pc};
  Captured out;
  MiniTerminal terminal;
  // A size put here reaches the renderer once; std::exchange empties it as it is handed over.
  std::optional<TerminalSize> new_size;
  TerminalScreen screen;
};

TEST_P(TerminalScreenTest, TheTerminalShowsTheScreenAfterEveryStep) {
  platform::Console& console = t.pc.console;
  // In the control codes step a raw ESC [2J would end in a final that MiniTerminal rejects, and a
  // raw form feed would trip its check on control bytes. Those bytes must arrive as printable
  // glyphs.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"banner", [&] { console.Write("\r\nMirrox   Version 2.00\r\nDiskette duplicator\r\n"); }},
      {"progress", [&] { console.Write("\r\n  Reading...      9 kb (2%)"); }},
      {"progress again", [&] { console.Write("\r  Reading...     18 kb (5%)"); }},
      {"control codes", [&] { console.Write("\r\nVolume is 'A\x1b[2J\x0c\x7f\x91\x9b\x86'\r\n"); }},
      {"copy line in F0h",
       [&] {
         console.textAttr = 0xF0;
         console.Write("Copy no. 1 has been made");
         console.textAttr = 0x07;
         console.WriteLn();
       }},
      {"blinking line",
       [&] {
         console.textAttr = 0x87;
         console.Write("\r\nError(s) found during compare\r\n");
         console.textAttr = 0x07;
       }},
      {"bright on blue",
       [&] {
         console.textAttr = 0x1F;
         console.Write("bright");
         console.textAttr = 0x07;
         console.Write(" plain\r\n");
       }},
      {"a full row", [&] { console.Write(std::string(80, '=') + "\r\n"); }},
      {"79 columns then more", [&] { console.Write(std::string(79, '-') + "x\r\n"); }},
      {"scrolling",
       [&] {
         for (int i = 1; i <= 30; ++i) console.Write("line " + std::to_string(i) + "\r\n");
       }},
      {"back up a little",
       [&] {
         console.GotoXY(30, console.WhereY() - 3);
         console.Write("over");
       }},
      {"direct write and clear",
       [&] {
         console.WriteDirect(console.WhereY(), 1, 0x70, "direct");
         console.GotoXY(3, console.WhereY() + 1);
         console.ClrEol();
       }},
      {"the Escape question, declined",
       [&] {
         console.GotoXY(1, 25);
         console.Write("  Writing...    100 kb (50%)");
         t.keys.Add('n', [&] { ExpectSameScreen(); });  // the question as the key is awaited
         t.pc.keyboard.Push(testing::kEscapeKey);
         EXPECT_TRUE(CheckEscape(ctx));
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    ExpectSameScreen();
    // An ASSERT inside ExpectSameScreen leaves only that function, so the loop has to stop itself
    // before later steps fail for the same reason.
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(terminal.bells, 0);
  EXPECT_FALSE(terminal.wrap);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalScreenTest,
                         ::testing::Values(Size{80, 25}, Size{40, 25}, Size{100, 30}, Size{80, 10}),
                         NameOf);

using TerminalScreenSizeTest = TerminalScreenTest;

// The text ends in column 65, so at 30 columns its tail is cut and the terminal drops those cells.
// Widening to 90 gives blanks there, so the row can match only if the renderer sends it again.
TEST_P(TerminalScreenSizeTest, AResizedWindowHasTheCursorsRowDrawnAgain) {
  platform::Console& console = t.pc.console;
  console.Write("\r\n  Reading...    360 kb (100%) and a tail past the fortieth column");
  ExpectSameScreen();
  for (const Size next : {Size{30, size.rows}, Size{90, size.rows}}) {
    SCOPED_TRACE(next.columns);
    new_size = TerminalSize{next.columns, next.rows};
    size = next;
    terminal.Resize(next.columns, next.rows);
    ExpectSameScreen();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalScreenSizeTest,
                         ::testing::Values(Size{80, 25}, Size{80, 10}), NameOf);

// Standard error on the same terminal: another writer's line begins on a row
// of its own and shows whole, wrapping on; the screen goes on below it, a
// progress line rewritten there, or, ended, giving the fresh row to the next.
TEST_P(TerminalScreenSizeTest, AnotherWritersLineBeginsOnARowOfItsOwn) {
  const std::string other = "mirrox: " + std::string(size_t(size.columns), '=') + "!";
  const std::string other_1 = other.substr(0, size_t(size.columns));
  const std::string other_2 = other.substr(size_t(size.columns));
  const std::string reading = "  Reading...  9 kb";
  const struct {
    const char* name;
    std::string before, after;
    std::vector<std::string> rows;  // the terminal's, to the cursor's
  } cases[] = {
      {"a progress line rewritten below",
       "\r  Reading...  9 kb",
       "\r  Reading... 18 kb",
       {"", "Copying", reading, other_1, other_2, "  Reading... 18 kb"}},
      {"a progress line ended",
       "\r  Reading...  9 kb",
       "\r\n\r\nError: x\r\n",
       {"", "Copying", reading, other_1, other_2, "", "Error: x", ""}},
      {"a line with more to come",
       "\r  Reading...  9 kb",
       " - Track 2 lost\r\n",
       {"", "Copying", reading, other_1, other_2, reading + " - Track 2 lost", ""}},
      {"no line open",
       "\r\n",
       "Error: x\r\n",
       {"", "Copying", "", other_1, other_2, "Error: x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestPc pc;
    Captured bytes;
    MiniTerminal shown(size.columns, size.rows);
    TerminalScreen on(bytes.file(), pc.pc.console, TerminalStrings{}, {size.columns, size.rows},
                      nullptr);
    pc.pc.console.AddObserver(&on);
    pc.pc.console.Write("\r\nCopying\r\n" + c.before);
    pc.pc.console.Flush();
    on.Interject([&] {
      shown.Feed(bytes.Next());
      EXPECT_TRUE(shown.wrap);
      std::fputs((other + "\n").c_str(), bytes.file());
    });
    pc.pc.console.Write(c.after);
    pc.pc.console.Flush();
    shown.Feed(bytes.Next());
    EXPECT_FALSE(shown.wrap);
    EXPECT_EQ(shown.RowsTo(shown.row), c.rows);
    EXPECT_EQ(shown.column, pc.pc.console.WhereX());
  }
}

// --quiet at a terminal: a line is sent once, when the cursor leaves it or
// the program waits for a key, in its last state; what the program writes
// straight into the screen (the Escape question) shows at once; no bell.
TEST_P(TerminalScreenTest, AQuietScreenDrawsEachLineOnceInItsLastState) {
  screen.quiet = true;
  platform::Console& console = t.pc.console;
  console.Write("\r\nCopying 40 Tracks\r\n\r\n");
  ExpectSameScreen();

  for (const char* state : {"\r  Reading...      9 kb (2%)", "\r  Reading...     18 kb (5%)\a"}) {
    SCOPED_TRACE(state);
    console.Write(state);
    console.Flush();
    EXPECT_EQ(out.Next().find("Reading"), std::string::npos);
  }
  console.Write("\r  Reading...    360 kb (100%)\r\n\r\n");
  const std::string sent = out.Next();
  EXPECT_NE(sent.find("  Reading...    360 kb (100%)"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("kb (5%)"), std::string::npos) << sent;
  terminal.Feed(sent);
  ExpectSameScreen();
  // The Escape question over a line not shown yet: it shows as the key is awaited.
  console.Write("\r  Writing...     18 kb (1%)");
  console.Flush();
  t.keys.Add('n', [&] {
    const std::string asked = out.Next();
    EXPECT_NE(asked.find("You have pressed Escape."), std::string::npos);
    terminal.Feed(asked);
  });
  t.pc.keyboard.Push(testing::kEscapeKey);
  EXPECT_TRUE(CheckEscape(ctx));
  console.Write("\r  Writing...    360 kb (100%)\r\n\r\nCopy another diskette (Y/N)? ");
  // A prompt without its line end shows when the program waits.
  const std::string before_wait = out.Next();
  EXPECT_EQ(before_wait.find("Copy another"), std::string::npos);
  terminal.Feed(before_wait);
  screen.ShowLine();
  ExpectSameScreen();
  EXPECT_EQ(terminal.bells, 0);
}

// In a character set without the label's glyphs each is its transliteration
// (AE for Æ), a column for each of its characters: the rest of its row moves
// right as in text, and the cursor goes by those columns. A changed row is
// drawn again from the change to its end, also where a glyph gets narrower.
TEST(TerminalScreenLookTest, ATransliterationTakesItsColumns) {
  SetOutputCharset("ANSI_X3.4-1968");
  for (const int columns : {80, 30}) {
    SCOPED_TRACE(columns);
    testing::TestPc t;
    Captured out;
    MiniTerminal terminal(columns, 25);
    TerminalScreen screen(out.file(), t.pc.console, TerminalStrings{}, {columns, 25}, nullptr);
    t.pc.console.AddObserver(&screen);
    platform::Console& console = t.pc.console;
    // Shown as the character set has it, cut at the terminal's width.
    const auto expect_shown = [&](const std::string& row_text) {
      console.Flush();
      terminal.Feed(out.Next());
      std::string cut = row_text.substr(0, size_t(columns));
      EXPECT_EQ(terminal.Text(terminal.row), cut.erase(cut.find_last_not_of(' ') + 1));
    };
    console.Write("\r\nVolume in drive A: is '\x92\x9d\x8f\x82' x");
    expect_shown("Volume in drive A: is 'AEOAe' x");
    EXPECT_EQ(terminal.column, std::min(32, columns));
    console.GotoXY(29, console.WhereY());
    console.Write("y");
    expect_shown("Volume in drive A: is 'AEOAe'yx");
    console.GotoXY(24, console.WhereY());
    console.Write("A");
    expect_shown("Volume in drive A: is 'AOAe'yx");
    EXPECT_EQ(terminal.column, std::min(25, columns));
    console.Write("\r\n\r  Reading...  9 kb");
    expect_shown("  Reading...  9 kb");
  }
  SetOutputCharset("");
}

TEST(TerminalScreenLookTest, CursorShapesAndTheirEnd) {
  testing::TestPc t;
  Captured out;
  TerminalStrings strings;
  strings.blockCursor = "\x1b[1 q";
  strings.underlineCursor = "\x1b[3 q";
  strings.defaultCursor = "\x1b[2 q";
  {
    // The screen has a block of its own so that its destructor has sent the closing bytes before
    // the last expectation reads them.
    TerminalScreen screen(out.file(), t.pc.console, strings, {80, 25}, nullptr);
    t.pc.console.AddObserver(&screen);
    t.pc.console.SetCursorShape(0x2000);
    EXPECT_EQ(out.Next(), "\x1b[?7l\x1b[?25l");
    t.pc.console.SetCursorShape(0x0007);
    EXPECT_EQ(out.Next(), "\x1b[?25h\x1b[1 q");
    t.pc.console.SetCursorShape(0x0607);
    EXPECT_EQ(out.Next(), "\x1b[3 q");
    t.pc.console.Write("\a");
    screen.RingBell();
    EXPECT_EQ(out.Next(), "\a\a");
    // Leaves a colour other than the default in force, so the reset at the end has something to
    // undo.
    t.pc.console.textAttr = 0xF0;
    t.pc.console.Write("x");
    out.Next();
  }
  // The colours, the cursor's visibility and style, and wrapping as they were found.
  EXPECT_EQ(out.Next(), "\x1b[0m\x1b[?25h\x1b[2 q\x1b[?7h");
}

// A progress line written again over itself sends the cells that differ, and
// at once when the program flushes: the next value shows without a line end.
TEST(TerminalScreenLookTest, ARewrittenProgressLineSendsWhatDiffersAtOnce) {
  testing::TestPc t;
  Captured out;
  TerminalScreen screen(out.file(), t.pc.console, TerminalStrings{}, {80, 25}, nullptr);
  t.pc.console.AddObserver(&screen);
  t.pc.console.Write("\r  Reading...    144 kb (10%)");
  t.pc.console.Flush();
  out.Next();
  t.pc.console.Write("\r  Reading...    153 kb (10%)");
  t.pc.console.Flush();
  // Back to the tens of the kilobytes, "53", then to the line's end again.
  EXPECT_EQ(out.Next(), "\x1b[11D53\x1b[9C");
}

// With 8 colours 0x4E splits into background 4, CGA red, which is 41, and bright yellow, which is
// 1;33. From 16 colours on, the codes 90 to 97 replace bold, and with 0 colours only bold, blink
// and reverse are left. 0x07 is the reset alone.
TEST(TerminalScreenLookTest, AttributesAsSgr) {
  const struct {
    uint8_t attribute;
    int colours;
    const char* sgr;
  } cases[] = {
      {0x07, 256, "\x1b[0m"},       {0xF0, 8, "\x1b[0;5;30;47m"}, {0x87, 8, "\x1b[0;5m"},
      {0x1F, 256, "\x1b[0;97;44m"}, {0x1F, 8, "\x1b[0;1;37;44m"}, {0x0C, 16, "\x1b[0;91;40m"},
      {0x4E, 8, "\x1b[0;1;33;41m"}, {0x70, 0, "\x1b[0;7m"},       {0x0F, 0, "\x1b[0;1m"},
      {0xF0, 0, "\x1b[0;5;7m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SgrOf(c.attribute, c.colours), c.sgr) << int{c.attribute} << " " << c.colours;
  }
  const struct {
    uint16_t shape;
    CursorLook look;
  } shapes[] = {{0x0607, CursorLook::kUnderline}, {0x0D0E, CursorLook::kUnderline},
                {0x0007, CursorLook::kBlock},     {0x000F, CursorLook::kBlock},
                {0x0407, CursorLook::kBlock},     {0x2000, CursorLook::kHidden},
                {0x2607, CursorLook::kHidden},    {0x0706, CursorLook::kHidden}};
  for (const auto& s : shapes) EXPECT_EQ(LookOf(s.shape), s.look) << s.shape;
}

}  // namespace
}  // namespace mirrox::host
