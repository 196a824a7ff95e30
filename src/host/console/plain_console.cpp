#include "host/console/plain_console.h"

#include <stdio_ext.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "host/console/codepage.h"
#include "host/console/stream_output.h"

namespace mirrox::host {

namespace {
constexpr std::string_view kEraseToEndOfLine = "\x1b[K";

// The text's line ends and backspaces act; every other byte is a glyph.
std::string Utf8Text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t glyphs = 0;  // where the glyphs not yet converted begin
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\b' || c == '\a') {
      AppendCp865(out, text.substr(glyphs, i - glyphs));
      out.push_back(c);
      glyphs = i + 1;
    }
  }
  AppendCp865(out, text.substr(glyphs));
  return out;
}
}  // namespace

PlainConsole::PlainConsole(std::FILE* out, const platform::Console& console, bool terminal)
    : nowMs([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }),
      out_(out),
      console_(console),
      terminal_(terminal) {}

PlainConsole::~PlainConsole() {
  ShowLine();
  Send();
}

void PlainConsole::Written(std::string_view text) {
  pending_row_ = 0;  // the text itself accounts for the cells it changed
  std::string plain;
  plain.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (pending_cr_) {
      pending_cr_ = false;
      if (c != '\n') {
        if (quiet) {
          line_.clear();  // rewritten: only its last state is shown
        } else {
          plain.push_back('\r');
        }
      }
    }
    if (end_owed_ && c != '\r') {
      end_owed_ = false;
      // Ended already, before the other writer's line (a quiet line's text
      // not yet written still ends here).
      if (c == '\n' && line_.empty()) {
        ++i;
        continue;
      }
    }
    if (c == '\r') {
      pending_cr_ = true;
    } else if (c == '\a' && (quiet || !terminal_)) {
      // a bell only on a terminal
    } else if (!quiet) {
      // Everything up to the next CR or BEL goes out as it is.
      size_t end = i + 1;
      while (end < text.size() && text[end] != '\r' && text[end] != '\a') ++end;
      plain.append(text.substr(i, end - i));
      i = end;
      continue;
    } else if (c == '\n') {
      plain += line_ + '\n';
      line_.clear();
    } else {
      line_.push_back(c);
    }
    ++i;
  }
  Emit(Utf8Text(plain));
}

void PlainConsole::ShowLine() {
  if (line_.empty()) return;
  const std::string line = std::move(line_);
  line_.clear();
  Emit(Utf8Text(line));
}

void PlainConsole::Interject(const std::function<void()>& write_line) {
  Send();
  if (line_open_ && !failed_) {
    Emit("\n");
    Send();
    end_owed_ = true;
  }
  line_open_ = false;
  write_line();
}

void PlainConsole::CellsChanged(int row, int, int) {
  if (terminal_) pending_row_ = row;
}

void PlainConsole::CursorMoved(int, int) {
  RedrawPending();
}

void PlainConsole::CursorShapeChanged(uint16_t) {
  RedrawPending();
}

void PlainConsole::RedrawPending() {
  const int row = pending_row_;
  pending_row_ = 0;
  if (row == 0 || row != console_.WhereY()) return;
  std::string line = console_.RowText(row);
  line.erase(line.find_last_not_of(' ') + 1);
  std::string text = "\r";
  text += Cp865ToUtf8(line);
  text += kEraseToEndOfLine;
  Emit(text);
}

void PlainConsole::Emit(std::string_view utf8) {
  if (failed_) return;
  if (!PutAll(out_, utf8)) return Fail();
  if (utf8.find('\n') != std::string_view::npos) line_ended_ = true;
  if (!utf8.empty()) line_open_ = utf8.back() != '\n';
  if (terminal_) Send();
}

void PlainConsole::Flushed() {
  if (terminal_ || line_ended_ || nowMs() - sent_ms_ >= kSendIntervalMs) Send();
}

void PlainConsole::Send() {
  RedrawPending();
  if (!failed_ && !FlushAll(out_)) Fail();
  line_ended_ = false;
  sent_ms_ = nowMs();
}

void PlainConsole::Fail() {
  const int error = errno;
  failed_ = true;
  // What the output could not take is dropped, so no later flush tries again.
  __fpurge(out_);
  std::clearerr(out_);
  if (onFailure) onFailure(std::strerror(error));
}

}  // namespace mirrox::host
