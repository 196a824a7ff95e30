#include "host/console/host_tone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrox::host {
namespace {

class FakeSpeaker : public Speaker {
 public:
  FakeSpeaker(std::vector<std::string>& events, bool works) : events_(events), works_(works) {}
  bool Start(uint16_t frequency_hz) override {
    events_.push_back("start " + std::to_string(frequency_hz));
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
  const Case cases[] = {
      {"a speaker",
       true,
       true,
       {"find", "start 1500", "sustain 150", "stop", "start 1500", "sustain 50", "stop"}},
      {"a speaker with no card", true, false, {"find", "start 1500", "bell", "start 1500", "bell"}},
      {"no speaker", false, false, {"find", "bell", "bell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    HostTone tone([&]() -> std::unique_ptr<Speaker> {
      events.push_back("find");
      if (!c.has_speaker) return nullptr;
      return std::make_unique<FakeSpeaker>(events, c.speaker_works);
    });
    tone.terminalBell = [&] { events.push_back("bell"); };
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

}  // namespace
}  // namespace mirrox::host
