#pragma once
// The command line: tokens, drives and switches into the copy settings.

#include <cstdint>
#include <string>

#include "platform/machine.h"
#include "shared/records.h"

namespace mirrox {

// The command line's token table on the heap: entries of a length byte and
// their characters.
constexpr size_t kTokens = 60;
constexpr size_t kTokenChars = 128;
constexpr uint32_t kTokenTableBytes = kTokens * (kTokenChars + 1);

// Whether a command line parses, and if not, the syntax error's message
// (empty where the program shows only its usage: help, or no line at all).
struct ParseVerdict {
  bool refused = false;
  std::string message;
};

// Drives and switches of the command line into the settings, with its
// tokens in `token_block` (kTokenTableBytes); the line is left normalised as
// it was parsed. Needs no machine: it shows and ends nothing.
ParseVerdict InterpretCommandLine(std::string& command_line, CopySettings& settings,
                                  uint8_t* token_block);
// The same, its token table on the heap; a refused line ends the program
// with its syntax error.
void ParseCommandLine(platform::Machine& pc, std::string& command_line, CopySettings& settings);
bool IsDriveToken(const std::string& token);
[[noreturn]] void SyntaxError(platform::Machine& pc, const std::string& message);
void CheckDriveGiven(platform::Machine& pc, uint8_t role, DriveNumber drive);
void CheckRemovable(platform::Machine& pc, uint8_t role, DriveNumber drive);
void CheckBufferFilePlacement(platform::Machine& pc, CopySettings& settings);

}  // namespace mirrox
