#include "host/host_clock.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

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
  time.hundredths = static_cast<uint8_t>(now.tv_nsec / 10'000'000);
  return time;
}

HostTone::HostTone(std::FILE* out) : terminal_(::isatty(::fileno(out)) ? out : nullptr) {}

void HostTone::Bell() {
  if (!terminal_) return;
  std::fputc('\a', terminal_);
  std::fflush(terminal_);
}

void HostTone::Delay(uint16_t delay_ms) {
  timespec wait{delay_ms / 1000, static_cast<long>(delay_ms % 1000) * 1'000'000};
  while (::nanosleep(&wait, &wait) != 0) {
    if (errno == EINTR && onInterrupt) onInterrupt();
  }
}

}  // namespace mirrox::host
