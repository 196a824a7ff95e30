#pragma once
// The screen as plain text: CR LF becomes LF, a lone CR stays, BEL is left out,
// control codes in the text are their glyphs. For output that is not a terminal
// direct screen writes are left out too. On a terminal that cannot move its
// cursor a redrawn cursor line is written again, so the Escape question shows,
// and BEL rings.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace mirrox::host {

class PlainConsole : public platform::ScreenObserver {
 public:
  PlainConsole(std::FILE* out, const platform::Console& console, bool terminal);
  ~PlainConsole() override;
  PlainConsole(const PlainConsole&) = delete;
  PlainConsole& operator=(const PlainConsole&) = delete;

  void Written(std::string_view text) override;
  void CellsChanged(int row, int first_column, int last_column) override;
  void CursorMoved(int row, int column) override;
  void CursorShapeChanged(uint16_t shape) override;
  // The program's wish that what it wrote shows now. A terminal sees every
  // piece at once; other output (a pipe, a file) is sent when a line has
  // ended, and else at most every kSendIntervalMs, so that a progress line
  // rewritten at every track side does not cost a write each time.
  void Flushed() override;
  // Everything written so far sent: before a wait for a key, at the end, and
  // before a line on standard error, so that a log of both keeps their order.
  void Send();
  static constexpr int64_t kSendIntervalMs = 100;
  // The steady clock, in milliseconds; tests set their own.
  std::function<int64_t()> nowMs;
  // Told once when the output can take no more (EPIPE, ENOSPC, EIO); nothing
  // more is written after.
  std::function<void(const std::string& reason)> onFailure;
  // For a log: a line rewritten after a lone CR (a progress line) is written
  // only as it ends, and no BEL.
  bool quiet = false;
  // With `quiet`, the line so far, shown when the program waits for a key.
  void ShowLine();
  // A line of another writer to the same file (standard error): it begins on
  // a line of its own, and the screen's next line end, which would only end
  // the line again, is left out.
  void Interject(const std::function<void()>& write_line);

 private:
  void Fail();
  void Emit(std::string_view utf8);
  // Cells changed by other means than text at the cursor: on a terminal the
  // cursor's row is written again once the cursor settles.
  void RedrawPending();

  std::FILE* out_;
  const platform::Console& console_;
  bool terminal_;            // a person watches: every piece shows at once
  bool pending_cr_ = false;  // a CR whose meaning the next byte decides
  std::string line_;         // with `quiet`: the current line, not yet written
  int pending_row_ = 0;      // a row changed without text; 0: none
  bool failed_ = false;
  bool line_ended_ = false;  // a line end is among what was not sent yet
  bool line_open_ = false;   // what was written last is not a line end
  bool end_owed_ = false;    // the line was ended for another writer's line
  int64_t sent_ms_ = 0;      // when the output was last sent
};

}  // namespace mirrox::host
