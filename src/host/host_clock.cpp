/*
 * Turns the system's real-time clock into the local time of day, cut down to hundredths of a
 * second.
 */
#include "host/host_clock.h"

#include <time.h>

namespace mirrox::host {

platform::TimeOfDay HostClock::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  platform::TimeOfDay time;
  time.hours = static_cast<uint8_t>(local.tm_hour);
  time.minutes = static_cast<uint8_t>(local.tm_min);
  time.seconds = static_cast<uint8_t>(local.tm_sec);
  // Nanoseconds stay below 1,000,000,000, so this gives 0 to 99: 987,654,321 becomes 98.
  time.hundredths = static_cast<uint8_t>(now.tv_nsec / 10'000'000);
  return time;
}

}  // namespace mirrox::host
