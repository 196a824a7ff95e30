#include "platform/machine.h"

namespace mirrox::platform {

Machine::Machine(Clock& clock, ToneDevice& tone, MachineOptions options)
    : runtime(options.heapBytes),
      console(tone),
      keyboard([this] {
        if (diagnostics) diagnostics("no more keys to type: the program waited for one");
        runtime.Halt(kExitFailed);
      }),
      bios(vectors),
      ems(options.emsPages),
      dos(bios, ems, clock, vectors) {
  bios.SetGate(&gate);
  dos.SetGate(&gate);
  keyboard.SetGate(&gate);
}

}  // namespace mirrox::platform
