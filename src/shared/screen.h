#pragma once
// Screen output and the fatal end, which every subsystem uses.

#include <string>

#include "platform/machine.h"

namespace mirrox {

void Write(platform::Machine& pc, const std::string& text);
void WriteLn(platform::Machine& pc, const std::string& text = "");
// Writes "Error: " and the message on a new line, rings, and ends the program
// with exit code 1; an empty message writes nothing.
[[noreturn]] void FatalError(platform::Machine& pc, const std::string& message);
// A failure that interrupts a progress line leaves the line standing: a line
// end first, unless on the first track side, where no progress line is shown yet.
[[noreturn]] void FatalErrorOnSide(platform::Machine& pc, uint8_t track, uint8_t head,
                                   const std::string& message);

}  // namespace mirrox
