/*
 * Reads the host's steady and wall clocks and sleeps, converting between timespec and the units
 * the platform interfaces take. Both waits share the loop in SleepUs.
 */
#include "host/base/host_clock.h"

#include <time.h>

#include <cerrno>

namespace mirrox::host {

uint64_t HostDriveClock::NowUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

void SleepUs(uint64_t delay_us, const std::function<void()>& on_interrupt) {
  timespec wait{static_cast<time_t>(delay_us / 1'000'000),
                static_cast<long>(delay_us % 1'000'000) * 1000};
  // nanosleep writes the unslept rest back into wait, so a repeat does not start the delay over.
  while (::nanosleep(&wait, &wait) != 0) {
    if (errno == EINTR && on_interrupt) on_interrupt();
  }
}

void HostDriveClock::WaitUs(uint64_t delay_us) {
  SleepUs(delay_us, onInterrupt);
}

platform::TimeOfDay HostClock::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  platform::TimeOfDay time;
  time.hours = static_cast<uint8_t>(local.tm_hour);
  time.minutes = static_cast<uint8_t>(local.tm_min);
  time.seconds = static_cast<uint8_t>(local.tm_sec);
  // Cut, not rounded: 987,654,321 ns gives 98, and the result stays within 0 to 99.
  time.hundredths = static_cast<uint8_t>(now.tv_nsec / 10'000'000);
  return time;
}

}  // namespace mirrox::host
