#pragma once
// Source format recognition, the volume label and the target probe.

#include <string>

#include "diskette/diskette.h"
#include "platform/machine.h"

namespace mirrox {

// Fills the geometry and the source label from the boot sector; ends the
// program on a read error or a format it does not copy.
void RecogniseSource(platform::Machine& pc, Diskette& diskette, DriveNumber drive, bool show_label);
std::string ReadVolumeLabel(platform::Machine& pc, DriveNumber drive);
// Whether the target can be written; may set `formatTarget`. With `probe`,
// the status of the write that tried it.
bool CheckTarget(platform::Machine& pc, Diskette& diskette, DriveNumber drive,
                 uint16_t* probe = nullptr);

}  // namespace mirrox
