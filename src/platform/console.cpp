#include "platform/console.h"

#include <algorithm>

namespace mirrox::platform {

Console::Console(ToneDevice& tone) : tone_(tone) {}

void Console::Write(std::string_view text) {
  if (keepTranscript) transcript_.append(text);
  const int row = row_;
  const int column = column_;
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\r':
        column_ = 0;
        break;
      case '\n':
        // A line end right after a wrap is the wrap's own: a row of exactly 80
        // columns ends once, not with an empty row below it. (A CR, a bell or
        // a backspace in column 1 between them leaves the cursor where it is.)
        if (!wrapped_) LineFeed();
        wrapped_ = false;
        break;
      case 7:
        TellChanged();
        tone_.Bell();
        Tell([](ScreenObserver& o) { o.Bell(); });
        break;
      case 8:
        if (column_ > 0) --column_;
        break;
      default:
        Put(byte);
        wrapped_ = column_ == 0;
    }
  }
  TellChanged();
  Tell([text](ScreenObserver& o) { o.Written(text); });
  if (row != row_ || column != column_) TellCursor();
}

void Console::Flush() {
  Tell([](ScreenObserver& o) { o.Flushed(); });
}

void Console::Put(uint8_t character) {
  Cell& cell = cells_[Index(row_ + 1, column_ + 1)];
  // A line written again over itself (a progress line) tells only what differs.
  if (cell.character != character || cell.attribute != textAttr) {
    cell = Cell{character, textAttr};
    MarkChanged(column_ + 1);
  }
  // Wrapping is immediate: a character in column 80 leaves the cursor in column 1 of the next row,
  // and one in the last cell of row 25 scrolls the screen.
  if (++column_ == kColumns) {
    column_ = 0;
    LineFeed();
  }
}

void Console::MarkChanged(int column) {
  if (changed_first_ == 0) {
    changed_first_ = changed_last_ = column;
    return;
  }
  // The run spans the outermost changes, so changes in columns 3 and 9 are told as 3 to 9,
  // unchanged cells between them included.
  changed_first_ = std::min(changed_first_, column);
  changed_last_ = std::max(changed_last_, column);
}

void Console::TellChanged() {
  if (changed_first_ == 0) return;
  const int row = row_ + 1;
  const int first = changed_first_;
  const int last = changed_last_;
  changed_first_ = changed_last_ = 0;
  Tell([=](ScreenObserver& o) { o.CellsChanged(row, first, last); });
}

void Console::TellCursor() {
  Tell([this](ScreenObserver& o) { o.CursorMoved(row_ + 1, column_ + 1); });
}

void Console::LineFeed() {
  TellChanged();
  if (row_ + 1 < kRows) {
    ++row_;
    return;
  }
  // Rows 2 to 25 move up one place; a forward copy is correct because the target starts before the
  // source. The new bottom row takes the current attribute, not the default one.
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), Cell{' ', textAttr});
  Tell([](ScreenObserver& o) { o.Scrolled(1); });
}

void Console::GotoXY(int x, int y) {
  if (x < 1 || x > kColumns || y < 1 || y > kRows) return;
  column_ = x - 1;
  row_ = y - 1;
  wrapped_ = false;
  TellCursor();
}

void Console::ClrEol() {
  for (int column = column_ + 1; column <= kColumns; ++column) {
    cells_[Index(row_ + 1, column)] = Cell{' ', textAttr};
  }
  const int row = row_ + 1;
  const int first = column_ + 1;
  Tell([=](ScreenObserver& o) { o.CellsChanged(row, first, kColumns); });
}

void Console::SetCursorShape(uint16_t shape) {
  if (shape == cursor_shape_) return;
  cursor_shape_ = shape;
  Tell([shape](ScreenObserver& o) { o.CursorShapeChanged(shape); });
}

void Console::WriteDirect(int row, int column, uint8_t attribute, std::string_view text) {
  // A start outside the screen is ignored, while text that is too long is cut at the right edge:
  // "ABCDE" from column 78 stores "ABC" and reports 78 to 80.
  if (row < 1 || row > kRows || column < 1 || column > kColumns || text.empty()) return;
  const int first = column;
  for (char c : text) {
    if (column > kColumns) break;
    cells_[Index(row, column++)] = Cell{static_cast<uint8_t>(c), attribute};
  }
  const int last = column - 1;
  Tell([=](ScreenObserver& o) { o.CellsChanged(row, first, last); });
}

// The row must be 1 to 25, since Index does no range check.
ScreenRow Console::ReadRow(int row) const {
  ScreenRow bytes{};
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& cell = cells_[Index(row, column)];
    const size_t at = 2 * static_cast<size_t>(column - 1);  // character, then attribute
    bytes[at] = cell.character;
    bytes[at + 1] = cell.attribute;
  }
  return bytes;
}

void Console::WriteRow(int row, const ScreenRow& cells) {
  for (int column = 1; column <= kColumns; ++column) {
    const size_t at = 2 * static_cast<size_t>(column - 1);
    cells_[Index(row, column)] = Cell{cells[at], cells[at + 1]};
  }
  Tell([row](ScreenObserver& o) { o.CellsChanged(row, 1, kColumns); });
}

std::string Console::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text.push_back(static_cast<char>(cells_[Index(row, column)].character));
  }
  return text;
}

}  // namespace mirrox::platform
