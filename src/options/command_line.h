#pragma once
// The command line: tokens, drives and switches into the copy settings.

#include <cstdint>
#include <string>

#include "options/settings.h"

namespace mirrox {

struct Context;

void ParseCommandLine(Context& ctx);
void ApplySwitch(Context& ctx, const std::string& token, uint8_t& flag);
bool IsDriveToken(const std::string& token);
[[noreturn]] void SyntaxError(Context& ctx, const std::string& message);
void CheckDriveGiven(Context& ctx, uint8_t role, DriveNumber drive);
void CheckRemovable(Context& ctx, uint8_t role, DriveNumber drive);
void CheckBufferFilePlacement(Context& ctx);

}  // namespace mirrox
