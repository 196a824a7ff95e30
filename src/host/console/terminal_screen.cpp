#include "host/console/terminal_screen.h"

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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
      resized_(std::move(resized)),
      wide_(WideGlyphs()) {
  buffer_ = strings_.wrapOff;
  terminal_restore::SetScreen(::fileno(out_), ResetBytes());
}

TerminalScreen::~TerminalScreen() {
  Restore();
}

void TerminalScreen::CellsChanged(int row, int first_column, int last_column) {
  CheckResized();
  if (quiet) {
    told_.push_back({row, first_column, last_column});
    return;
  }
  Draw(row, first_column, last_column);
}

// With `quiet` the changes just told were the text's: the lines it left are
// drawn in their last state, the cursor's waits until the cursor leaves it.
void TerminalScreen::Written(std::string_view) {
  if (!quiet) return;
  const int cursor_row = console_.WhereY();
  std::bitset<platform::Console::kRows + 1> rows;
  if (held_row_ != 0 && held_row_ != cursor_row) rows.set(static_cast<size_t>(held_row_));
  for (const Change& change : told_) {
    if (change.row == cursor_row) {
      held_row_ = cursor_row;
    } else if (change.row >= 1) {
      rows.set(static_cast<size_t>(change.row));
    }
  }
  told_.clear();
  if (rows.test(static_cast<size_t>(held_row_))) held_row_ = 0;
  for (int row = 1; row <= platform::Console::kRows; ++row) {
    if (rows.test(static_cast<size_t>(row))) DrawRow(row);
  }
}

void TerminalScreen::DrawTold() {
  for (const Change& change : std::exchange(told_, {})) {
    if (change.row >= 1) Draw(change.row, change.first, change.last);
  }
}

void TerminalScreen::DrawLeftLine() {
  if (held_row_ != 0 && held_row_ != console_.WhereY()) DrawRow(held_row_);
}

void TerminalScreen::ShowLine() {
  DrawTold();
  if (held_row_ != 0) DrawRow(held_row_);
  Settle();
}

void TerminalScreen::CursorMoved(int, int) {
  DrawTold();
  DrawLeftLine();
  Settle();
}

void TerminalScreen::Scrolled(int lines) {
  row_ -= lines;
  for (Change& change : told_) change.row -= lines;
  for (int* row : {&held_row_, &undrawn_row_}) {
    if (*row != 0) *row = std::max(*row - lines, 0);
  }
  wide_rows_ >>= static_cast<size_t>(lines);
}

void TerminalScreen::CursorShapeChanged(uint16_t shape) {
  DrawTold();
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
  terminal_restore::SetScreen(::fileno(out_), ResetBytes());
  Settle();
}

void TerminalScreen::Bell() {
  if (!quiet) buffer_ += '\a';
}

void TerminalScreen::Flushed() {
  DrawTold();
  Settle();
}

void TerminalScreen::RingBell() {
  Bell();
  Settle();
}

void TerminalScreen::Restore() {
  if (restored_) return;
  ShowLine();
  restored_ = true;
  const std::string reset = ResetBytes();
  if (PutAll(out_, reset)) FlushAll(out_);
  attribute_ = kNormal;
  terminal_restore::ForgetScreen();
}

void TerminalScreen::Interject(const std::function<void()>& write_line) {
  if (failed_) return write_line();
  if (restored_) {
    // The terminal is given back as it was: only the open line is ended.
    if (column_ > 1 && PutAll(out_, "\r\n")) FlushAll(out_);
    column_ = 1;
    return write_line();
  }
  DrawTold();
  Settle();
  // What the terminal shows on the cursor's row (a held line shows nothing yet).
  const int row = console_.WhereY();
  const bool open = column_ > 1 || (held_row_ != row && !IsBlankRow(console_, row));
  SetAttribute(kNormal);
  if (open) buffer_ += "\r\n";
  buffer_ += strings_.wrapOn;  // the other writer's line shows whole
  Send();
  write_line();
  column_ = 1;
  buffer_ += strings_.wrapOff;
  // The terminal's cursor begins a fresh line below the other's: the cursor's
  // row stands there, and nothing above can be reached.
  row_ = row;
  rows_above_ = 0;
  undrawn_row_ = row;
  detached_ = open;
  Settle();
}

void TerminalScreen::Redraw() {
  if (restored_) return;
  CheckResized();
  buffer_ += std::string(kReset) + strings_.wrapOff + (hidden_ ? strings_.hideCursor : "") +
             cursor_style_ + "\r" + std::string(kEraseBelow);
  attribute_ = kNormal;
  const int cursor_row = console_.WhereY();
  int first = 1;
  while (first < cursor_row && IsBlankRow(console_, first)) ++first;
  int last = platform::Console::kRows;
  while (last > cursor_row && IsBlankRow(console_, last)) --last;
  row_ = first;
  column_ = 1;
  rows_above_ = 0;
  told_.clear();
  held_row_ = undrawn_row_ = 0;
  for (int row = first; row <= last; ++row) Draw(row, 1, kColumns);
  Settle();
}

std::string TerminalScreen::ResetBytes() const {
  std::string reset(kReset);
  if (ever_hidden_) reset += strings_.showCursor;
  if (!cursor_style_.empty()) reset += strings_.defaultCursor;
  return reset + strings_.wrapOn;
}

bool TerminalScreen::MoveTo(int row, int column) {
  if (row > row_) {
    // Left undrawn below another writer's line, the row gives its fresh line
    // to the next one when its text shows above that line.
    int lines = row - row_;
    if (undrawn_row_ != 0 && row_ == undrawn_row_) {
      if (detached_) --lines;
      undrawn_row_ = 0;
    }
    SetAttribute(kNormal);  // a line scrolled in takes no colour
    buffer_ += '\r';
    buffer_.append(static_cast<size_t>(lines), '\n');
    rows_above_ = std::min(rows_above_ + lines, size_.rows - 1);
    column_ = 1;
  } else if (row < row_) {
    if (row_ - row > rows_above_) return false;
    buffer_ += Csi(row_ - row, 'A');
    rows_above_ -= row_ - row;
  }
  row_ = row;
  column = std::clamp(ColumnOf(row, column), 1, size_.columns);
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
  // A row the terminal does not show as it stands is drawn whole; one with a
  // glyph of several columns, now or when last drawn, from the change to its
  // end, since the cells after it may have moved.
  if (row == held_row_ || row == undrawn_row_) {
    first_column = 1;
    last_column = kColumns;
    if (row == held_row_) held_row_ = 0;
    if (row == undrawn_row_) undrawn_row_ = 0;
  }
  if (wide_ && (wide_rows_.test(static_cast<size_t>(row)) || HasWideGlyph(row))) {
    last_column = kColumns;
  }
  const int first_at = ColumnOf(row, first_column);
  if (first_at > size_.columns || !MoveTo(row, first_column)) return;
  int last_drawn = last_column;
  // Blanks to the end of the row are erased rather than written.
  bool erase = false;
  if (last_column == kColumns) {
    int last_text = kColumns;
    while (last_text >= first_column && IsBlank(console_.At(row, last_text))) --last_text;
    if (last_text < last_drawn) {
      last_drawn = last_text;
      erase = true;
    }
  }
  int at = first_at;  // the terminal column of the next glyph
  for (int column = first_column; column <= last_drawn && at <= size_.columns; ++column) {
    const platform::Cell cell = console_.At(row, column);
    SetAttribute(cell.attribute);
    const std::string& glyph = Cp865Glyph(cell.character);
    const int columns = Cp865GlyphColumns(cell.character);
    // Cut at the terminal's width, a transliteration too.
    buffer_ +=
        columns == 1
            ? glyph
            : glyph.substr(0, static_cast<size_t>(std::min(columns, size_.columns - at + 1)));
    at += columns;
  }
  // With wrapping off the cursor stays in the last column.
  column_ = std::min(at, size_.columns);
  if (erase && at <= size_.columns) {
    SetAttribute(kNormal);
    buffer_ += kEraseToEnd;
  }
  if (wide_ && last_column == kColumns) wide_rows_.set(static_cast<size_t>(row), HasWideGlyph(row));
}

int TerminalScreen::ColumnOf(int row, int column) const {
  if (!wide_) return column;
  int at = 1;
  for (int c = 1; c < column; ++c) at += Cp865GlyphColumns(console_.At(row, c).character);
  return at;
}

bool TerminalScreen::HasWideGlyph(int row) const {
  for (int column = 1; column <= kColumns; ++column) {
    if (Cp865GlyphColumns(console_.At(row, column).character) != 1) return true;
  }
  return false;
}

void TerminalScreen::SetAttribute(uint8_t attribute) {
  if (attribute == attribute_) return;
  buffer_ += SgrOf(attribute, strings_.colours);
  attribute_ = attribute;
}

void TerminalScreen::Settle() {
  CheckResized();
  // A held line is not drawn yet: the cursor waits at its start.
  const int row = console_.WhereY();
  MoveTo(row, row == held_row_ ? 1 : console_.WhereX());
  Send();
}

void TerminalScreen::Send() {
  if (buffer_.empty() || failed_) return;
  const bool written = PutAll(out_, buffer_);
  buffer_.clear();
  if (written && FlushAll(out_)) return;
  // A terminal that takes no more (hung up, say) is written no more.
  const int error = errno;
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
