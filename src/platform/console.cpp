#include "platform/console.h"

#include <algorithm>

namespace mirrox::platform {

Console::Console(ToneDevice& tone) : tone_(tone) {}

void Console::Write(std::string_view text) {
  transcript_.append(text);
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\r':
        column_ = 0;
        break;
      case '\n':
        LineFeed();
        break;
      case 7:
        tone_.Bell();
        break;
      case 8:
        if (column_ > 0) --column_;
        break;
      default:
        Put(byte);
    }
  }
  for (auto* observer : observers_) observer->Written(text);
}

void Console::Flush() {
  for (auto* observer : observers_) observer->Flushed();
}

void Console::Put(uint8_t character) {
  cells_[Index(row_ + 1, column_ + 1)] = Cell{character, textAttr};
  if (++column_ == kColumns) {
    column_ = 0;
    LineFeed();
  }
}

void Console::LineFeed() {
  if (row_ + 1 < kRows) {
    ++row_;
    return;
  }
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), Cell{' ', textAttr});
}

void Console::GotoXY(int x, int y) {
  if (x < 1 || x > kColumns || y < 1 || y > kRows) return;
  column_ = x - 1;
  row_ = y - 1;
}

void Console::ClrEol() {
  for (int column = column_ + 1; column <= kColumns; ++column) {
    cells_[Index(row_ + 1, column)] = Cell{' ', textAttr};
  }
  for (auto* observer : observers_) observer->Redrawn(row_ + 1);
}

void Console::WriteDirect(int row, int column, uint8_t attribute, std::string_view text) {
  if (row < 1 || row > kRows) return;
  for (char c : text) {
    if (column > kColumns) break;
    cells_[Index(row, column++)] = Cell{static_cast<uint8_t>(c), attribute};
  }
  for (auto* observer : observers_) observer->Redrawn(row);
}

ScreenRow Console::ReadRow(int row) const {
  ScreenRow bytes{};
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& cell = cells_[Index(row, column)];
    bytes[static_cast<size_t>(2 * (column - 1))] = cell.character;
    bytes[static_cast<size_t>(2 * (column - 1) + 1)] = cell.attribute;
  }
  return bytes;
}

void Console::WriteRow(int row, const ScreenRow& cells) {
  for (int column = 1; column <= kColumns; ++column) {
    cells_[Index(row, column)] = Cell{cells[static_cast<size_t>(2 * (column - 1))],
                                      cells[static_cast<size_t>(2 * (column - 1) + 1)]};
  }
  for (auto* observer : observers_) observer->Redrawn(row);
}

std::string Console::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text.push_back(static_cast<char>(cells_[Index(row, column)].character));
  }
  return text;
}

}  // namespace mirrox::platform
