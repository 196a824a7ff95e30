#pragma once
// Keys from a terminal: unbuffered and unechoed while the program runs, so a
// key reaches the program as it is pressed and Escape works during a pass.

#include <termios.h>

#include <functional>
#include <optional>

#include "platform/keyboard.h"

namespace mirrox::host {

class TerminalKeys : public platform::KeySource {
 public:
  explicit TerminalKeys(int fd);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  std::optional<platform::KeyWord> Poll() override;
  std::optional<platform::KeyWord> Wait() override;
  // Puts the terminal back as it was found.
  void Restore();
  // Called when a signal interrupts a wait; it may end the program.
  std::function<void()> onInterrupt;

 private:
  std::optional<platform::KeyWord> ReadByte(int timeout_ms);

  int fd_;
  bool saved_ = false;
  termios original_{};
};

}  // namespace mirrox::host
