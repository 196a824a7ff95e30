#pragma once
// The host's time of day, delays and tone.

#include <cstdio>
#include <functional>

#include "platform/clock.h"

namespace mirrox::host {

class HostClock : public platform::Clock {
 public:
  platform::TimeOfDay Now() override;
};

// Without a speaker of its own the host rings the terminal's bell for a tone,
// where a terminal watches; the delays pass all the same.
class HostTone : public platform::ToneDevice {
 public:
  explicit HostTone(std::FILE* out);
  void Sound(uint16_t) override { Bell(); }
  void NoSound() override {}
  void Delay(uint16_t delay_ms) override;
  void Bell() override;
  // Called when a signal interrupts a delay; it may end the program.
  std::function<void()> onInterrupt;

 private:
  std::FILE* terminal_;  // nullptr when the output is not a terminal
};

}  // namespace mirrox::host
