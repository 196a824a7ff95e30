#pragma once
// The host's time of day, delays and tone.

#include "platform/clock.h"

namespace mirrox::host {

class HostClock : public platform::Clock {
 public:
  platform::TimeOfDay Now() override;
};

// Without a speaker of its own the host sounds nothing but the delays pass.
class HostTone : public platform::ToneDevice {
 public:
  void Sound(uint16_t) override {}
  void NoSound() override {}
  void Delay(uint16_t delay_ms) override;
  void Bell() override {}
};

}  // namespace mirrox::host
