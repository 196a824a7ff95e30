#pragma once
// The screen on a terminal: the program's 80 x 25 cells drawn into the
// terminal's normal screen (its scrollback keeps the whole run), attributes as
// SGR, rows redrawn in place where the program changes them. Lines are cut at
// a narrower terminal's width and never wrap, so a rewritten row stays put.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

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

  void CellsChanged(int row, int first_column, int last_column) override;
  void CursorMoved(int row, int column) override;
  void Scrolled(int lines) override;
  void CursorShapeChanged(uint16_t shape) override;
  void Bell() override;
  void Flushed() override;
  // Told once when the terminal takes no more output.
  std::function<void(const std::string& reason)> onFailure;
  // No bell rings (--quiet).
  bool silent = false;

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
  void SetAttribute(uint8_t attribute);
  // The terminal's cursor where the program's is, and all of it sent.
  void Settle();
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
  int column_ = 1;
  int rows_above_ = 0;  // terminal rows above the cursor that hold the program's rows
  uint8_t attribute_ = 0x07;
  bool hidden_ = false;
  bool ever_hidden_ = false;
  std::string cursor_style_;  // the DECSCUSR sent last; empty: the terminal's own
  bool restored_ = false;
};

}  // namespace mirrox::host
