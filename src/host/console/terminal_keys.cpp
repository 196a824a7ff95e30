/*
 * The terminal is switched to unbuffered, unechoed input, and its bytes are collected in pending_
 * until the decoder finds a key in them. Poll and Wait share one loop, which differs only in
 * whether it blocks for more. The time since the last read tells a lone ESC from the start of a
 * sequence. Restore puts the first settings back, after which Resume does nothing.
 */
#include "host/console/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "host/console/terminal_restore.h"

namespace mirrox::host {

namespace {
void WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the keys decode in either mode
    done += static_cast<size_t>(n);
  }
}
}  // namespace

TerminalKeys::TerminalKeys(int fd, int output_fd, KeyDecoder decoder, std::string keypad_on,
                           std::string keypad_off)
    : fd_(fd),
      output_fd_(output_fd),
      decoder_(std::move(decoder)),
      keypad_on_(std::move(keypad_on)),
      keypad_off_(std::move(keypad_off)) {
  if (::tcgetattr(fd_, &original_) != 0) return;
  saved_ = true;
  terminal_restore::SetKeys(fd_, output_fd_, original_, keypad_off_);
  raw_ = original_;
  // ISIG stays: Ctrl-C means stop on Linux, not a key that starts the copy.
  raw_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  // Enter arrives as CR; Ctrl-S and Ctrl-Q are keys, not flow control.
  raw_.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  // A read returns as soon as one byte is there; the timing of sequences is left to poll.
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  Resume();
}

void TerminalKeys::Resume() {
  if (!saved_) return;
  ::tcsetattr(fd_, TCSANOW, &raw_);
  WriteAll(output_fd_, keypad_on_);
}

TerminalKeys::~TerminalKeys() {
  Restore();
}

void TerminalKeys::Restore() {
  if (!saved_) return;
  // Cleared first, so the destructor does nothing after an explicit Restore.
  saved_ = false;
  terminal_restore::ForgetKeys();
  WriteAll(output_fd_, keypad_off_);
  ::tcsetattr(fd_, TCSANOW, &original_);
}

std::optional<platform::KeyWord> TerminalKeys::Poll() {
  return Next(false);
}

std::optional<platform::KeyWord> TerminalKeys::Wait() {
  return Next(true);
}

std::optional<platform::KeyWord> TerminalKeys::Next(bool waiting) {
  for (;;) {
    if (!Read(0)) ended_ = true;
    while (!pending_.empty()) {
      // Once input has ended nothing can complete a sequence, so the leftover bytes are decoded as
      // they stand.
      const DecodedKey decoded = decoder_.First(pending_, ended_ || SequenceTimedOut());
      if (decoded.length == 0) break;  // the rest of a sequence is on its way
      pending_.erase(0, decoded.length);
      if (decoded.key) return decoded.key;
    }
    if (!waiting || ended_) return std::nullopt;
    int timeout_ms = -1;
    if (!pending_.empty()) {
      const auto left = kSequenceGap - (std::chrono::steady_clock::now() - last_byte_at_);
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on zero timeouts until the
      // gap has passed.
      timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      // A negative timeout would make poll wait without limit.
      if (timeout_ms < 0) timeout_ms = 0;
    }
    if (!Read(timeout_ms)) ended_ = true;
  }
}

bool TerminalKeys::Read(int timeout_ms) {
  pollfd wanted{fd_, POLLIN, 0};
  const int ready = ::poll(&wanted, 1, timeout_ms);
  if (ready < 0 && errno == EINTR) {
    if (onInterrupt) onInterrupt();
    // An interruption is not the end of input: true sends Next round its loop again.
    return true;
  }
  // Zero is a plain timeout and counts as success; only a poll error is false.
  if (ready <= 0) return ready == 0;
  std::array<char, 64> bytes{};
  const ssize_t n = ::read(fd_, bytes.data(), bytes.size());
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;  // hung up
  pending_.append(bytes.data(), static_cast<size_t>(n));
  last_byte_at_ = std::chrono::steady_clock::now();
  return true;
}

bool TerminalKeys::SequenceTimedOut() const {
  return std::chrono::steady_clock::now() - last_byte_at_ >= kSequenceGap;
}

}  // namespace mirrox::host
