#pragma once
// The command line: tokens, drives and switches into the copy settings.

#include <cstdint>
#include <string>

#include "platform/machine.h"
#include "shared/records.h"

namespace mirrox {

// Drives and switches of the command line into the settings; the line is
// left normalised as it was parsed.
void ParseCommandLine(platform::Machine& pc, std::string& command_line, CopySettings& settings);
void ApplySwitch(platform::Machine& pc, const std::string& token, uint8_t& flag);
bool IsDriveToken(const std::string& token);
[[noreturn]] void SyntaxError(platform::Machine& pc, const std::string& message);
void CheckDriveGiven(platform::Machine& pc, uint8_t role, DriveNumber drive);
void CheckRemovable(platform::Machine& pc, uint8_t role, DriveNumber drive);
void CheckBufferFilePlacement(platform::Machine& pc, CopySettings& settings);

}  // namespace mirrox
