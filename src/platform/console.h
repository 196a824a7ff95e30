#pragma once
// The console unit: an 80 x 25 text screen of code page 865 cells, the cursor,
// the current text attribute, tone and delay.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace mirrox::platform {

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
};

using ScreenRow = std::array<uint8_t, 160>;  // character, attribute per column

// A renderer mirrors the screen to a host terminal from these notices, in the
// order the screen changes; rows and columns count from 1.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // Text written at the cursor, exactly as the program wrote it; the cells it
  // changed are told as well.
  virtual void Written(std::string_view /*text*/) {}
  // Cells first_column .. last_column of the row hold new characters or attributes.
  virtual void CellsChanged(int /*row*/, int /*first_column*/, int /*last_column*/) {}
  virtual void CursorMoved(int /*row*/, int /*column*/) {}
  // The screen moved up by `lines` rows; the rows at the bottom are new.
  virtual void Scrolled(int /*lines*/) {}
  virtual void CursorShapeChanged(uint16_t /*shape*/) {}
  virtual void Bell() {}
  virtual void Flushed() {}
};

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr uint16_t kNormalCursorShape = 0x0607;

  explicit Console(ToneDevice& tone);

  // Output at the cursor in the current attribute; CR, LF, BEL and BS act. A
  // character in column 80 wraps the cursor to the next row, and a line end
  // that follows (CR LF, or LF) is that wrap's: no empty row after a full one.
  void Write(std::string_view text);
  void WriteLn() { Write("\r\n"); }
  void Flush();

  uint8_t textAttr = 0x07;
  bool checkBreak = true;
  // Keeps every byte written at the cursor, for tests that read it back.
  bool keepTranscript = false;

  int WhereX() const { return column_ + 1; }
  int WhereY() const { return row_ + 1; }
  void GotoXY(int x, int y);
  void ClrEol();

  uint16_t CursorShape() const { return cursor_shape_; }
  void SetCursorShape(uint16_t shape);

  // Direct writes into video memory; the cursor does not move.
  void WriteDirect(int row, int column, uint8_t attribute, std::string_view text);
  ScreenRow ReadRow(int row) const;
  void WriteRow(int row, const ScreenRow& cells);

  void Sound(uint16_t frequency_hz) { tone_.Sound(frequency_hz); }
  void NoSound() { tone_.NoSound(); }
  void Delay(uint16_t delay_ms) { tone_.Delay(delay_ms); }

  Cell At(int row, int column) const { return cells_[Index(row, column)]; }
  std::string RowText(int row) const;
  // Every byte written at the cursor while the transcript was kept.
  const std::string& Transcript() const { return transcript_; }
  void AddObserver(ScreenObserver* observer) { observers_.push_back(observer); }

 private:
  static size_t Index(int row, int column) {
    return static_cast<size_t>(row - 1) * kColumns + static_cast<size_t>(column - 1);
  }
  void Put(uint8_t character);
  void LineFeed();
  // Changed cells are told as one run per row, before anything else changes.
  void MarkChanged(int column);
  void TellChanged();
  void TellCursor();
  template <typename Notice>
  void Tell(Notice notice) {
    for (auto* observer : observers_) notice(*observer);
  }

  ToneDevice& tone_;
  std::array<Cell, size_t{kColumns} * kRows> cells_{};
  int row_ = 0;
  int column_ = 0;
  bool wrapped_ = false;  // the cursor wrapped after column 80 and has not moved since
  uint16_t cursor_shape_ = kNormalCursorShape;
  std::string transcript_;
  std::vector<ScreenObserver*> observers_;
  int changed_first_ = 0;  // 1-based columns of the row at the cursor; 0: none
  int changed_last_ = 0;
};

}  // namespace mirrox::platform
