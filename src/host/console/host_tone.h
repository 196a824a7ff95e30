#pragma once
// The host's tone: a real one where the host has a speaker, otherwise the
// terminal's bell. The alarm's delay passes only while a tone sounds.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace mirrox::host {

// Something that sounds a tone for real.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // False when no tone sounds after all (no card, no right to the console).
  virtual bool Start(uint16_t frequency_hz) = 0;
  // The tone goes on for delay_ms; returns once it has.
  virtual void Sustain(uint16_t delay_ms) = 0;
  virtual void Stop() = 0;
};

class HostTone : public platform::ToneDevice {
 public:
  using SpeakerFinder = std::function<std::unique_ptr<Speaker>()>;

  // `find_speaker` is asked once, at the first tone; nullptr: none.
  explicit HostTone(SpeakerFinder find_speaker);

  void Sound(uint16_t frequency_hz) override;
  void NoSound() override;
  void Delay(uint16_t delay_ms) override;
  // The screen rings the terminal's bell for BEL itself, in order with its text.
  void Bell() override {}

  // The terminal's bell, for a tone no speaker sounds; empty for plain output.
  std::function<void()> terminalBell;
  // The PC's time is kept (real drive timing): a delay passes in full.
  bool keepTime = false;
  // Asked before a delay that keeps the run waiting: what the screen holds
  // shows first.
  std::function<void()> beforeWait;

 private:
  SpeakerFinder find_speaker_;
  std::unique_ptr<Speaker> speaker_;
  bool sounding_ = false;
};

// One sample of the sound card's tone: the sine of `phase` (radians, 0 to
// 2 pi) at `level`, rounded. Computed here, not by the maths library, which a
// run then need not load for a tone it may never sound.
int16_t SineSample(double phase, double level);

// The speakers of this host in the order they are tried: the PC speaker of the
// Linux virtual console on console_fd, then the sound card through ALSA.
std::unique_ptr<Speaker> FindSpeaker(int console_fd);

}  // namespace mirrox::host
