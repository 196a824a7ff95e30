#include "host/plain_console.h"

#include <unistd.h>

#include <string>

#include "host/codepage.h"

namespace mirrox::host {

PlainConsole::PlainConsole(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) != 0) {}

PlainConsole::~PlainConsole() {
  Flushed();
}

void PlainConsole::Written(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (pending_cr_) {
      pending_cr_ = false;
      if (c != '\n') plain.push_back('\r');
    }
    if (c == '\r') {
      pending_cr_ = true;
    } else if (c != '\a') {
      plain.push_back(c);
    }
  }
  const std::string utf8 = Cp865ToUtf8(plain);
  std::fwrite(utf8.data(), 1, utf8.size(), out_);
  if (terminal_) Flushed();
}

void PlainConsole::Flushed() {
  std::fflush(out_);
}

}  // namespace mirrox::host
