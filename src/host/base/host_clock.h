#pragma once
// The host's time of day.

#include <functional>

#include "platform/clock.h"
#include "platform/drive_timing.h"

namespace mirrox::host {

class HostClock : public platform::Clock {
 public:
  platform::TimeOfDay Now() override;
};

// Sleeps the whole delay; a signal that cuts it short asks `on_interrupt`
// first (it may end the program), then the rest is slept.
void SleepUs(uint64_t delay_us, const std::function<void()>& on_interrupt = nullptr);

// The host's steady clock for real drive timing; a wait a signal cuts short
// asks `onInterrupt` first (it may end the program), then goes on.
class HostDriveClock : public platform::DriveClock {
 public:
  uint64_t NowUs() override;
  void WaitUs(uint64_t delay_us) override;
  std::function<void()> onInterrupt;
};

}  // namespace mirrox::host
