// Any line of up to 255 characters parses or ends the program, and nothing else.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "options/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirrox::fuzz::FuzzMachine m;
  m.ctx.commandLine.assign(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  try {
    mirrox::ParseCommandLine(m.pc, m.ctx.commandLine, m.ctx.settings);
    if (m.ctx.settings.bufferFileName.size() > 64) __builtin_trap();
    if (m.pc.runtime.TotalFree() != 576 * 1024) __builtin_trap();  // the token table went back
  } catch (const mirrox::platform::ProgramExit& exit) {
    if (exit.code != 2) __builtin_trap();
  }
  return 0;
}
