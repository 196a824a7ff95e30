/*
 * Turns screen text into UTF-8 on a stdio stream. Written filters the bytes and Emit converts
 * them; on a terminal Redrawn also repeats a changed row, and output is flushed at once.
 */
#include "host/plain_console.h"

#include <string>

#include "host/codepage.h"

namespace mirrox::host {

namespace {
constexpr std::string_view kEraseToEndOfLine = "\x1b[K";
}

PlainConsole::PlainConsole(std::FILE* out, const platform::Console& console, bool terminal)
    : out_(out), console_(console), terminal_(terminal) {}

PlainConsole::~PlainConsole() {
  Flushed();
}

void PlainConsole::Written(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (pending_cr_) {
      pending_cr_ = false;
      // The held CR was not part of a CR LF, so it goes out before this character.
      if (c != '\n') plain.push_back('\r');
    }
    if (c == '\r') {
      pending_cr_ = true;
    } else if (c != '\a') {
      plain.push_back(c);
    }
  }
  Emit(plain);
}

void PlainConsole::Redrawn(int row) {
  // A CR can go back over the cursor's own row alone, so changes to other rows are not shown.
  if (!terminal_ || row != console_.WhereY()) return;
  std::string line = console_.RowText(row);
  // On a blank row the search gives npos, and adding 1 makes it 0, so the whole row is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  Emit("\r" + line + std::string(kEraseToEndOfLine));
}

void PlainConsole::Emit(std::string_view plain) {
  const std::string utf8 = Cp865ToUtf8(plain);
  std::fwrite(utf8.data(), 1, utf8.size(), out_);
  if (terminal_) Flushed();
}

void PlainConsole::Flushed() {
  std::fflush(out_);
}

}  // namespace mirrox::host
