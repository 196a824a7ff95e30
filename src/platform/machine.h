#pragma once
// The emulated PC: every service the program calls, plugged together.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/ems.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"
#include "platform/service_gate.h"

namespace mirrox::platform {

struct MachineOptions {
  uint32_t heapBytes = 576 * 1024;  // free heap at start, as on a 640 KB machine
  uint16_t emsPages = 64;           // 1 MB of expanded memory; 0: no driver
};

// What the host asks of the program beyond its command line: under --rescue a
// track side that cannot be read is read sector by sector, each bad sector up
// to `rereads` more times, and the copy keeps the damage.
struct RescueRequest {
  bool on = false;
  uint8_t rereads = 8;
};

class Machine {
 public:
  Machine(Clock& clock, ToneDevice& tone, MachineOptions options = {});

  // Passed by every BIOS, DOS and keyboard service before it begins.
  ServiceGate gate;
  InterruptVectors vectors;
  Runtime runtime;
  Console console;
  Keyboard keyboard;
  Bios bios;
  Ems ems;
  Dos dos;
  RescueRequest rescue;
  // One-line host diagnostics (a key script that ran out, say).
  std::function<void(const std::string&)> diagnostics;
};

}  // namespace mirrox::platform
