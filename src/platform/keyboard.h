#pragma once
// The BIOS keyboard buffer (interrupt 16h) and the source that types into it.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/service_gate.h"

namespace mirrox::platform {

// Key word: scan code in the high byte, character in the low byte.
using KeyWord = uint16_t;
// The character of a key word; 0 for a key that has none (a function key).
constexpr uint8_t CharacterOf(KeyWord key) {
  return static_cast<uint8_t>(key & 0xFF);
}
constexpr uint8_t ScanCodeOf(KeyWord key) {
  return static_cast<uint8_t>(key >> 8);
}

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A key typed meanwhile, for sources that are live (a terminal); never blocks.
  virtual std::optional<KeyWord> Poll() { return std::nullopt; }
  // The program waits for a key; nullopt means no key will ever come.
  virtual std::optional<KeyWord> Wait() = 0;
};

class Keyboard {
 public:
  static constexpr size_t kBufferKeys = 15;
  // What a wait does when the source has no more keys for it: it must not
  // return (the machine's ends the program through its exit chain), for
  // there is nothing left to wait for.
  using Exhausted = std::function<void()>;

  explicit Keyboard(Exhausted exhausted) : exhausted_(std::move(exhausted)) {}

  // Function 01h: a single poll; it never makes a scripted key be typed.
  bool KeyWaiting();
  // Function 00h: waits; an empty buffer asks the source for the next key.
  KeyWord ReadKey();
  // Interrupt 28h: the program is idle in a poll loop, so the source may type.
  void Idle();
  // The console adapter's wait-and-read: idle while no key waits, then read.
  KeyWord WaitAndRead();

  // A key arriving in the buffer (tests put keys here at the moment they choose).
  void Push(KeyWord key);
  void SetSource(KeySource* source) { source_ = source; }
  void SetGate(const ServiceGate* gate) { gate_ = gate; }

 private:
  void TypeFromSource();

  std::deque<KeyWord> buffer_;
  KeySource* source_ = nullptr;
  const ServiceGate* gate_ = nullptr;
  Exhausted exhausted_;
};

}  // namespace mirrox::platform
