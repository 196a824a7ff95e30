#pragma once
// Keys from a terminal: raw mode and keypad-transmit mode while the program
// runs, so a key reaches the program as it is pressed (Escape works during a
// pass); its bytes decoded into BIOS key words. The terminal's own signal
// characters stay its own: Ctrl-C, Ctrl-\ and Ctrl-Z signal the run. Keys typed
// ahead wait in the terminal until the program polls, so its flushes discard
// them as they would on the PC.

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/console/key_decoder.h"
#include "platform/keyboard.h"

namespace mirrox::host {

class TerminalKeys : public platform::KeySource {
 public:
  // How long the bytes of one key's sequence may lie apart; a lone ESC is the
  // Escape key after that.
  static constexpr std::chrono::milliseconds kSequenceGap{50};

  // `keypad_on` and `keypad_off` are the terminal's strings for keypad-transmit
  // mode, written to `output_fd`: the same terminal open for writing.
  TerminalKeys(int fd, int output_fd, KeyDecoder decoder, std::string keypad_on,
               std::string keypad_off);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  std::optional<platform::KeyWord> Poll() override;
  std::optional<platform::KeyWord> Wait() override;
  // Puts the terminal back as it was found.
  void Restore();
  // Raw and keypad-transmit mode again, after the run was stopped and continued.
  void Resume();
  // Called when a signal interrupts a wait (a resized window, say); it may end
  // the program.
  std::function<void()> onInterrupt;

 private:
  // The next key from the bytes read so far; `waiting`: block until there is one.
  std::optional<platform::KeyWord> Next(bool waiting);
  // Reads what the terminal has, waiting up to timeout_ms (-1: for ever) for
  // the first byte; false at the end of the input.
  bool Read(int timeout_ms);
  bool SequenceTimedOut() const;

  int fd_;
  int output_fd_;
  KeyDecoder decoder_;
  std::string keypad_on_;
  std::string keypad_off_;
  bool saved_ = false;
  termios original_{};
  termios raw_{};
  std::string pending_;  // bytes not yet decoded
  std::chrono::steady_clock::time_point last_byte_at_{};
  bool ended_ = false;
};

}  // namespace mirrox::host
