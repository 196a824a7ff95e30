/*
 * Switches a terminal to single unechoed keys, reads them one byte at a time as key words and puts
 * the terminal back at the end. Poll and Wait share ReadByte and differ only in its timeout. Wait
 * has none, so an empty result from it means end of input or an error.
 */
#include "host/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/piped_keys.h"

namespace mirrox::host {

TerminalKeys::TerminalKeys(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &original_) != 0) return;
  saved_ = true;
  termios raw = original_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR));  // Enter arrives as CR
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &raw);
}

TerminalKeys::~TerminalKeys() {
  Restore();
}

// Does nothing if the constructor could not read the settings, as on a pipe. Clearing the flag
// makes a second call, such as the destructor's, harmless.
void TerminalKeys::Restore() {
  if (saved_) ::tcsetattr(fd_, TCSANOW, &original_);
  saved_ = false;
}

std::optional<platform::KeyWord> TerminalKeys::ReadByte(int timeout_ms) {
  pollfd wanted{fd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&wanted, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      if (onInterrupt) onInterrupt();
      continue;
    }
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return std::nullopt;
    return KeyWordOf(byte);
  }
}

std::optional<platform::KeyWord> TerminalKeys::Poll() {
  return ReadByte(0);
}

std::optional<platform::KeyWord> TerminalKeys::Wait() {
  return ReadByte(-1);
}

}  // namespace mirrox::host
