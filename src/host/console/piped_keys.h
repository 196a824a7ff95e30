#pragma once
// Keys from a byte stream that is not a terminal: each byte is a key, typed
// only when the program waits for one. CR is Enter and ESC is Escape.

#include <functional>
#include <optional>

#include "platform/keyboard.h"

namespace mirrox::host {

platform::KeyWord KeyWordOf(unsigned char byte);

class PipedKeys : public platform::KeySource {
 public:
  explicit PipedKeys(int fd) : fd_(fd) {}
  std::optional<platform::KeyWord> Wait() override;
  // Called when a signal interrupts the wait; it may end the program.
  std::function<void()> onInterrupt;

 private:
  int fd_;
};

}  // namespace mirrox::host
