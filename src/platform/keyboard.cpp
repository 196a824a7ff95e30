#include "platform/keyboard.h"

#include <exception>

namespace mirrox::platform {

bool Keyboard::KeyWaiting() {
  if (gate_) gate_->Pass();
  if (buffer_.empty() && source_) {
    if (auto key = source_->Poll()) Push(*key);
  }
  return !buffer_.empty();
}

KeyWord Keyboard::ReadKey() {
  while (!KeyWaiting()) TypeFromSource();
  const KeyWord key = buffer_.front();
  buffer_.pop_front();
  return key;
}

void Keyboard::Idle() {
  if (buffer_.empty()) TypeFromSource();
}

KeyWord Keyboard::WaitAndRead() {
  while (!KeyWaiting()) Idle();
  return ReadKey();
}

void Keyboard::Push(KeyWord key) {
  // With fifteen keys waiting, a new one is dropped and the queued ones stay.
  if (buffer_.size() < kBufferKeys) buffer_.push_back(key);
}

void Keyboard::TypeFromSource() {
  if (gate_) gate_->Pass();
  std::optional<KeyWord> key = source_ ? source_->Wait() : std::nullopt;
  if (key) {
    Push(*key);
    return;
  }
  exhausted_();
  // The handler ends the program; one that returns would have the wait hang.
  std::terminate();
}

}  // namespace mirrox::platform
