#pragma once
// Source format recognition, the volume label and the target probe.

#include <string>

#include "options/settings.h"

namespace mirrox {

struct Context;

void RecogniseSource(Context& ctx, DriveNumber drive);
std::string ReadVolumeLabel(Context& ctx, DriveNumber drive);
bool CheckTarget(Context& ctx, DriveNumber drive);

}  // namespace mirrox
