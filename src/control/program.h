#pragma once
// Program entry, start-up and the copy cycle.

#include <cstdint>
#include <functional>
#include <string>

#include "passes/journal.h"
#include "platform/machine.h"
#include "shared/records.h"

namespace mirrox {

struct Context;

// Runs the program on a machine and gives its exit code; `journal` hears what
// the run does.
int RunProgram(platform::Machine& pc, journal::Sink journal = {});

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
