#pragma once
// The screen on a terminal: the program's 80 x 25 cells drawn into the
// terminal's normal screen (its scrollback keeps the whole run), attributes as
// SGR, rows redrawn in place where the program changes them. Lines are cut at
// a narrower terminal's width and never wrap, so a rewritten row stays put.
// A glyph that the output's character set has only as a longer transliteration
// (AE for Æ) takes its columns, and the rest of its row moves right, as in
// text: the cursor goes by the columns of the glyphs before it.

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace mirrox::host {

// What the terminal is told, from terminfo where it names it.
struct TerminalStrings {
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  // DECSCUSR; empty where the terminal has no cursor styles.
  std::string blockCursor;
  std::string underlineCursor;
  std::string defaultCursor;
  std::string wrapOff = "\x1b[?7l";
  std::string wrapOn = "\x1b[?7h";
  int colours = 8;
};

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

enum class CursorLook { kHidden, kUnderline, kBlock };
// A BIOS cursor shape (start and end scan line) as a terminal can show it.
CursorLook LookOf(uint16_t shape);
// The SGR sequence for a text attribute: 07h is the terminal's own colours.
std::string SgrOf(uint8_t attribute, int colours);

class TerminalScreen : public platform::ScreenObserver {
 public:
  // `resized` tells a new window size, once, when the window has changed.
  using ResizeCheck = std::function<std::optional<TerminalSize>()>;

  TerminalScreen(std::FILE* out, const platform::Console& console, TerminalStrings strings,
                 TerminalSize size, ResizeCheck resized);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Written(std::string_view text) override;
  void CellsChanged(int row, int first_column, int last_column) override;
  void CursorMoved(int row, int column) override;
  void Scrolled(int lines) override;
  void CursorShapeChanged(uint16_t shape) override;
  void Bell() override;
  void Flushed() override;
  // Told once when the terminal takes no more output.
  std::function<void(const std::string& reason)> onFailure;
  // For a log (--quiet): a line is drawn once, in its last state, when the
  // cursor leaves it or the program waits for a key; no bell rings. What the
  // program writes straight into the screen (the Escape question) shows at once.
  bool quiet = false;
  // The cursor's line as it stands, before the program waits for a key.
  void ShowLine();
  // A line of another writer to the same terminal (standard error): the
  // screen's open line is ended first, and the screen goes on below it.
  void Interject(const std::function<void()>& write_line);

  // The terminal's bell at once, for a tone the host cannot play.
  void RingBell();
  // Everything drawn, then colours, cursor and wrapping as the terminal had them.
  void Restore();
  // After the run was stopped and continued: the terminal set up again and the
  // program's rows, from the first that holds anything, drawn again where the
  // terminal's cursor is (below what the shell wrote meanwhile).
  void Redraw();

 private:
  // Moves the terminal's cursor to a cell of the program's screen; false for a
  // row that has scrolled out of the terminal's reach.
  bool MoveTo(int row, int column);
  void Draw(int row, int first_column, int last_column);
  void DrawRow(int row) { Draw(row, 1, platform::Console::kColumns); }
  // The terminal column of a cell: the columns of the glyphs before it, plus one.
  int ColumnOf(int row, int column) const;
  bool HasWideGlyph(int row) const;
  // With `quiet`: the changes told without text at the cursor, drawn as told.
  void DrawTold();
  // With `quiet`: the line the cursor has left, in its last state.
  void DrawLeftLine();
  void SetAttribute(uint8_t attribute);
  // The terminal's cursor where the program's is, and all of it sent.
  void Settle();
  void Send();
  void CheckResized();
  std::string ResetBytes() const;

  std::FILE* out_;
  bool failed_ = false;
  const platform::Console& console_;
  TerminalStrings strings_;
  TerminalSize size_;
  ResizeCheck resized_;
  std::string buffer_;  // bytes not yet sent
  // The terminal's cursor as a cell of the program's screen; the row is below
  // 1 once the screen has scrolled past it.
  int row_ = 1;
  int column_ = 1;      // a terminal column
  int rows_above_ = 0;  // terminal rows above the cursor that hold the program's rows
  bool wide_;           // some glyph takes more than one column
  std::bitset<platform::Console::kRows + 1> wide_rows_;  // drawn with such a glyph
  struct Change {
    int row, first, last;
  };
  std::vector<Change> told_;  // with `quiet`: changes not yet drawn
  int held_row_ = 0;          // with `quiet`: the cursor's line, its text not drawn yet
  // After another writer's line: the row the terminal's fresh line below it
  // stands for, none of it drawn there yet; `detached_` when the row's text
  // shows above that line, so that a move down gives the fresh line to the next.
  int undrawn_row_ = 0;
  bool detached_ = false;
  uint8_t attribute_ = 0x07;
  bool hidden_ = false;
  bool ever_hidden_ = false;
  std::string cursor_style_;  // the DECSCUSR sent last; empty: the terminal's own
  bool restored_ = false;
};

}  // namespace mirrox::host
