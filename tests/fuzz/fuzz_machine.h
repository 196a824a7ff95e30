#pragma once
// A bare emulated PC for the fuzzers.

#include "control/context.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace mirrox::fuzz {

struct FuzzMachine {
  FuzzMachine() : pc(clock, tone, {576 * 1024, 8}), ctx(pc) {
    pc.bios.AttachDrive(0, platform::k1440);
    pc.bios.AttachDrive(1, platform::k1440);
    pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  }
  platform::FakeClock clock;
  platform::FakeTone tone{&clock};
  platform::Machine pc;
  Context ctx;
};

}  // namespace mirrox::fuzz
