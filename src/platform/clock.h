#pragma once
// Time of day, tone and delay: the host's, or a fake that tests step by hand.

#include <cstdint>
#include <string>
#include <vector>

namespace mirrox::platform {

struct TimeOfDay {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;
};

class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  virtual void Sound(uint16_t frequency_hz) = 0;
  virtual void NoSound() = 0;
  virtual void Delay(uint16_t delay_ms) = 0;
  virtual void Bell() = 0;
};

// A clock that moves only when told; a day wraps at midnight.
class FakeClock : public Clock {
 public:
  TimeOfDay Now() override;
  void Set(uint8_t hours, uint8_t minutes, uint8_t seconds);
  void Advance(uint32_t delay_ms);

 private:
  uint64_t now_ms_ = 0;
};

// Records every tone event; delays step the fake clock when one is given.
class FakeTone : public ToneDevice {
 public:
  explicit FakeTone(FakeClock* clock = nullptr) : clock_(clock) {}
  void Sound(uint16_t frequency_hz) override;
  void NoSound() override;
  void Delay(uint16_t delay_ms) override;
  void Bell() override;
  std::vector<std::string> events;

 private:
  FakeClock* clock_;
};

}  // namespace mirrox::platform
