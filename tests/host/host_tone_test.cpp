/*
 * Plays tones through HostTone with a fake speaker and callbacks that all append to one list of
 * events, so one comparison checks both the calls and their order. Each case runs Sound, Delay and
 * NoSound twice, then makes two calls that must add no event. A second test compares SineSample
 * with known points of the sine, then with std::sin in 4800 steps.
 */
#include "host/console/host_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace mirrox::host {
namespace {

class FakeSpeaker : public Speaker {
 public:
  FakeSpeaker(std::vector<std::string>& events, bool works) : events_(events), works_(works) {}
  bool Start(uint16_t frequency_hz) override {
    events_.push_back("start " + std::to_string(frequency_hz));
    // False makes the tone fall back to the terminal's bell, with no Sustain or Stop after it.
    return works_;
  }
  void Sustain(uint16_t delay_ms) override {
    events_.push_back("sustain " + std::to_string(delay_ms));
  }
  void Stop() override { events_.push_back("stop"); }

 private:
  std::vector<std::string>& events_;
  bool works_;
};

struct Case {
  const char* name;
  bool has_speaker;
  bool speaker_works;
  std::vector<std::string> events;
};

TEST(HostToneTest, ASpeakerSoundsTheToneElseTheTerminalsBellRingsAndNoTimePasses) {
  // "find" comes once for two tones: the search is not repeated, even when it gave null. A speaker
  // whose Start failed is tried again for the next tone.
  const Case cases[] = {
      {"a speaker",
       true,
       true,
       {"find", "start 1500", "shown", "sustain 150", "stop", "start 1500", "shown", "sustain 50",
        "stop"}},
      {"a speaker with no card", true, false, {"find", "start 1500", "bell", "start 1500", "bell"}},
      {"no speaker", false, false, {"find", "bell", "bell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the tone, so the list outlives the speaker that refers to it.
    std::vector<std::string> events;
    HostTone tone([&]() -> std::unique_ptr<Speaker> {
      events.push_back("find");
      if (!c.has_speaker) return nullptr;
      return std::make_unique<FakeSpeaker>(events, c.speaker_works);
    });
    tone.terminalBell = [&] { events.push_back("bell"); };
    tone.beforeWait = [&] { events.push_back("shown"); };
    for (const uint16_t delay_ms : {uint16_t{150}, uint16_t{50}}) {
      tone.Sound(1500);
      tone.Delay(delay_ms);
      tone.NoSound();
    }
    tone.Delay(50);  // no tone: no time passes
    tone.Bell();     // the screen rings it
    EXPECT_EQ(events, c.events);
  }
}

// Every quarter of the wave folds differently; the sample must stay the
// rounded sine, in sign and size, near its peaks and zeros alike.
TEST(SineSampleTest, IsTheRoundedSineOverTheWholeTurn) {
  constexpr double kPi = std::numbers::pi;
  // This is 9830.1: the peak rounds to 9830 and half of it, 4915.05, to 4915.
  constexpr double kLevel = 0.3 * 32767;
  const struct {
    double phase;
    int16_t sample;
  } exact[] = {{0, 0},      {kPi / 6, 4915},      {kPi / 2, 9830},      {5 * kPi / 6, 4915},
               {kPi, 0},    {7 * kPi / 6, -4915}, {3 * kPi / 2, -9830}, {11 * kPi / 6, -4915},
               {2 * kPi, 0}};
  for (const auto& row : exact) {
    SCOPED_TRACE(row.phase);
    EXPECT_EQ(SineSample(row.phase, kLevel), row.sample);
  }
  for (int step = 0; step < 4800; ++step) {
    const double phase = 2 * kPi * step / 4800;
    SCOPED_TRACE(phase);
    // Rounding moves a value by at most 0.5; the rest allows for floating-point error.
    EXPECT_NEAR(SineSample(phase, kLevel), kLevel * std::sin(phase), 0.5 + 1e-6);
  }
}

}  // namespace
}  // namespace mirrox::host
