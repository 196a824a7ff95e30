/*
 * Mirrors the program's text screen on a terminal by turning changed cells, cursor moves and
 * scrolls into escape sequences. Drawing appends to buffer_, and Settle sends it after putting the
 * terminal's cursor where the console's is. Cursor moves are relative, so row_, column_,
 * rows_above_ and attribute_ must match what the buffered bytes will have done; code that appends
 * a move or a colour has to update them too.
 */
#include "host/console/terminal_screen.h"

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/console/codepage.h"
#include "host/console/stream_output.h"
#include "host/console/terminal_restore.h"

namespace mirrox::host {

namespace {

constexpr uint8_t kNormal = 0x07;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEraseToEnd = "\x1b[K";
constexpr std::string_view kEraseBelow = "\x1b[J";
constexpr int kColumns = platform::Console::kColumns;

// CGA colours are blue, green, red from bit 0; SGR colours red, green, blue.
int Sgr(int cga) {
  // Swaps bits 0 and 2 and keeps bit 1: CGA blue 1 becomes SGR 4, brown 6 becomes 3.
  return (cga & 1) << 2 | (cga & 2) | (cga & 4) >> 2;
}

std::string Csi(int count, char final) {
  return "\x1b[" + std::to_string(count) + final;
}

bool IsBlank(platform::Cell cell) {
  return cell.character == ' ' && cell.attribute == kNormal;
}

bool IsBlankRow(const platform::Console& console, int row) {
  for (int column = 1; column <= kColumns; ++column) {
    if (!IsBlank(console.At(row, column))) return false;
  }
  return true;
}

}  // namespace

// Shape 0607h spans 7 - 6 = 1 and is an underline, 0007h spans 7 and is a block. Bit 5 of the
// start line hides the cursor, as does a start past the end.
CursorLook LookOf(uint16_t shape) {
  const int start = shape >> 8;
  const int end = shape & 0x1F;
  if ((start & 0x20) != 0 || (start & 0x1F) > end) return CursorLook::kHidden;
  return end - (start & 0x1F) <= 2 ? CursorLook::kUnderline : CursorLook::kBlock;
}

// Opens with 0, so the result does not depend on the colours set before. Attribute 1Fh gives
// 0;1;37;44 with 8 colours and 0;97;44 with 16; 87h gives only 0;5, which keeps the terminal's own
// colours.
std::string SgrOf(uint8_t attribute, int colours) {
  std::string sgr = "\x1b[0";
  if (attribute & 0x80) sgr += ";5";
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4 & 0x07;
  if ((attribute & 0x7F) != kNormal) {
    if (colours < 8) {
      // No colours: a light background is reverse video, a bright foreground bold.
      if (foreground & 8) sgr += ";1";
      if (background > foreground) sgr += ";7";
    } else {
      const bool bright = (foreground & 8) != 0;
      if (bright && colours < 16) sgr += ";1";
      sgr += ';';
      sgr += std::to_string((bright && colours >= 16 ? 90 : 30) + Sgr(foreground & 7));
      sgr += ';';
      sgr += std::to_string(40 + Sgr(background));
    }
  }
  return sgr + "m";
}

TerminalScreen::TerminalScreen(std::FILE* out, const platform::Console& console,
                               TerminalStrings strings, TerminalSize size, ResizeCheck resized)
    : out_(out),
      console_(console),
      strings_(std::move(strings)),
      size_(size),
      resized_(std::move(resized)) {
  buffer_ = strings_.wrapOff;
  terminal_restore::SetScreen(::fileno(out_), ResetBytes());
}

TerminalScreen::~TerminalScreen() {
  Restore();
}

void TerminalScreen::CellsChanged(int row, int first_column, int last_column) {
  CheckResized();
  Draw(row, first_column, last_column);
}

void TerminalScreen::CursorMoved(int, int) {
  Settle();
}

void TerminalScreen::Scrolled(int lines) {
  // The cells moved up but the terminal did not, so its cursor now stands on a lower-numbered row.
  // After a one-line scroll at row 25, row_ is 24, and the next MoveTo to row 25 sends the line
  // feed that scrolls the terminal.
  row_ -= lines;
}

void TerminalScreen::CursorShapeChanged(uint16_t shape) {
  const CursorLook look = LookOf(shape);
  if (look == CursorLook::kHidden) {
    if (!hidden_) buffer_ += strings_.hideCursor;
    hidden_ = ever_hidden_ = true;
  } else {
    if (hidden_) buffer_ += strings_.showCursor;
    hidden_ = false;
    const std::string& style =
        look == CursorLook::kBlock ? strings_.blockCursor : strings_.underlineCursor;
    if (!style.empty() && style != cursor_style_) {
      buffer_ += style;
      cursor_style_ = style;
    }
  }
  // ResetBytes depends on the fields just changed, so the copy kept for the signal handlers is
  // renewed before Settle sends the change.
  terminal_restore::SetScreen(::fileno(out_), ResetBytes());
  Settle();
}

void TerminalScreen::Bell() {
  if (!silent) buffer_ += '\a';
}

void TerminalScreen::Flushed() {
  Settle();
}

void TerminalScreen::RingBell() {
  Bell();
  Settle();
}

void TerminalScreen::Restore() {
  if (restored_) return;
  restored_ = true;
  Settle();
  const std::string reset = ResetBytes();
  if (PutAll(out_, reset)) FlushAll(out_);
  // Forgotten last, so a crash during the steps above still finds the reset bytes.
  terminal_restore::ForgetScreen();
}

void TerminalScreen::Redraw() {
  if (restored_) return;
  CheckResized();
  buffer_ += std::string(kReset) + strings_.wrapOff + (hidden_ ? strings_.hideCursor : "") +
             cursor_style_ + "\r" + std::string(kEraseBelow);
  attribute_ = kNormal;
  const int cursor_row = console_.WhereY();
  // Both searches stop at the cursor's row, so at least that row is drawn.
  int first = 1;
  while (first < cursor_row && IsBlankRow(console_, first)) ++first;
  int last = platform::Console::kRows;
  while (last > cursor_row && IsBlankRow(console_, last)) --last;
  // The terminal's present line becomes row `first`; with rows_above_ at 0, MoveTo cannot climb
  // into the shell's output.
  row_ = first;
  column_ = 1;
  rows_above_ = 0;
  for (int row = first; row <= last; ++row) Draw(row, 1, kColumns);
  Settle();
}

std::string TerminalScreen::ResetBytes() const {
  std::string reset(kReset);
  if (ever_hidden_) reset += strings_.showCursor;
  if (!cursor_style_.empty()) reset += strings_.defaultCursor;
  return reset + strings_.wrapOn;
}

// On a terminal of 24 rows, going from row 1 to 25 sends 24 line feeds and caps rows_above_ at 23.
// Row 2 can then still be reached, while row 1 returns false with nothing sent.
bool TerminalScreen::MoveTo(int row, int column) {
  column = std::clamp(column, 1, size_.columns);
  if (row > row_) {
    SetAttribute(kNormal);  // a line scrolled in takes no colour
    buffer_ += '\r';
    buffer_.append(static_cast<size_t>(row - row_), '\n');
    rows_above_ = std::min(rows_above_ + row - row_, size_.rows - 1);
    column_ = 1;
  } else if (row < row_) {
    if (row_ - row > rows_above_) return false;
    buffer_ += Csi(row_ - row, 'A');
    rows_above_ -= row_ - row;
  }
  row_ = row;
  if (column == column_) return true;
  if (column == 1) {
    buffer_ += '\r';
  } else if (column > column_) {
    buffer_ += Csi(column - column_, 'C');
  } else {
    buffer_ += Csi(column_ - column, 'D');
  }
  column_ = column;
  return true;
}

void TerminalScreen::Draw(int row, int first_column, int last_column) {
  if (first_column > size_.columns || !MoveTo(row, first_column)) return;
  int last_drawn = std::min(last_column, size_.columns);
  // Blanks to the end of the row are erased rather than written.
  bool erase = false;
  // Erasing clears up to the terminal's edge, so it is only right when the range runs to the last
  // column. A row holding just "Hi" writes two glyphs and erases from column 3.
  if (last_column == kColumns) {
    int last_text = kColumns;
    while (last_text >= first_column && IsBlank(console_.At(row, last_text))) --last_text;
    if (last_text < last_drawn) {
      last_drawn = last_text;
      erase = true;
    }
  }
  for (int column = first_column; column <= last_drawn; ++column) {
    const platform::Cell cell = console_.At(row, column);
    SetAttribute(cell.attribute);
    buffer_ += Cp865Glyph(cell.character);
  }
  // With wrapping off the cursor stays in the last column.
  column_ = std::clamp(last_drawn + 1, first_column, size_.columns);
  if (erase) {
    // Many terminals fill erased cells with the current background colour.
    SetAttribute(kNormal);
    buffer_ += kEraseToEnd;
  }
}

void TerminalScreen::SetAttribute(uint8_t attribute) {
  if (attribute == attribute_) return;
  buffer_ += SgrOf(attribute, strings_.colours);
  attribute_ = attribute;
}

void TerminalScreen::Settle() {
  CheckResized();
  MoveTo(console_.WhereY(), console_.WhereX());
  if (buffer_.empty() || failed_) return;
  const bool written = PutAll(out_, buffer_);
  buffer_.clear();
  if (written && FlushAll(out_)) return;
  // A terminal that takes no more (hung up, say) is written no more.
  const int error = errno;
  // Set before onFailure runs, so a Settle called from there returns early and the failure is told
  // once.
  failed_ = true;
  __fpurge(out_);
  std::clearerr(out_);
  if (onFailure) onFailure(std::strerror(error));
}

void TerminalScreen::CheckResized() {
  if (!resized_) return;
  const std::optional<TerminalSize> size = resized_();
  if (!size) return;
  size_ = *size;
  // Draw and MoveTo clamp columns between 1 and the width, which needs a width of at least 1.
  size_.columns = std::max(size_.columns, 1);
  size_.rows = std::max(size_.rows, 1);
  rows_above_ = std::min(rows_above_, size_.rows - 1);
  // The terminal may have moved its cursor: from column 1, the cursor's row again.
  buffer_ += '\r';
  column_ = 1;
  Draw(console_.WhereY(), 1, kColumns);
}

}  // namespace mirrox::host
