#pragma once
// Program entry, start-up and the copy cycle.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine.h"
#include "shared/records.h"

namespace mirrox {

struct Context;

// Where the host may look at the program's records for its record of the run.
// Looking changes nothing: the records are given read-only.
enum class Moment : uint8_t {
  kCycleBegins,       // the cycle's counters are reset
  kSourceRecognised,  // the source's format is known
  kSourceRead,        // the read pass has ended, before the source's compare
  kCopyDone,          // a target is written (and compared), its statistics formed
  kProgramEnds,       // however the program ends, before its exit chain
};
using Watch = std::function<void(const Context&, Moment)>;

// Runs the program on a machine and gives its exit code.
int RunProgram(platform::Machine& pc, Watch watch = {});

void Alarm(Context& ctx, uint8_t factor);
void InsertPrompt(Context& ctx, uint8_t role, DriveNumber drive);
void PrintBanner(Context& ctx);
uint16_t DosVersion(Context& ctx);
void ExitCleanup(Context& ctx);
int AllocationFailureHandler(uint32_t bytes);

void Startup(Context& ctx);
// One copy cycle; ends the program when the operator declines another.
void CopyCycle(Context& ctx);

}  // namespace mirrox
