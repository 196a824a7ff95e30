/*
 * Provides a clock that moves only when told to, and a tone source that records its calls as text.
 * A delay on the tone also advances its clock, if it has one.
 */
#include "platform/clock.h"

namespace mirrox::platform {

namespace {
constexpr uint64_t kDayMs = 86'400'000;
}

TimeOfDay FakeClock::Now() {
  const uint64_t ms = now_ms_ % kDayMs;
  TimeOfDay time;
  time.hours = static_cast<uint8_t>(ms / 3'600'000);
  time.minutes = static_cast<uint8_t>(ms / 60'000 % 60);
  time.seconds = static_cast<uint8_t>(ms / 1000 % 60);
  // 3,723,450 ms gives 372,345 hundredths and so 45: the time is 1:02:03.45.
  time.hundredths = static_cast<uint8_t>(ms / 10 % 100);
  return time;
}

void FakeClock::Set(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  now_ms_ = (uint64_t{hours} * 3600 + uint64_t{minutes} * 60 + seconds) * 1000;
}

void FakeClock::Advance(uint32_t delay_ms) {
  // Wraps at midnight, so no date is carried.
  now_ms_ = (now_ms_ + delay_ms) % kDayMs;
}

void FakeTone::Sound(uint16_t frequency_hz) {
  events.push_back("sound " + std::to_string(frequency_hz));
}
void FakeTone::NoSound() {
  events.push_back("nosound");
}
void FakeTone::Delay(uint16_t delay_ms) {
  events.push_back("delay " + std::to_string(delay_ms));
  if (clock_) clock_->Advance(delay_ms);
}
void FakeTone::Bell() {
  events.push_back("bell");
}

}  // namespace mirrox::platform
