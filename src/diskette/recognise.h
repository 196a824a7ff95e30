#pragma once
// Source format recognition, the volume label and the target probe.

#include <cstdint>
#include <span>
#include <string>

#include "diskette/diskette.h"
#include "platform/formats.h"
#include "platform/machine.h"

namespace mirrox {

// The format a boot sector names as the program copies it: 512-byte sectors,
// the size and media byte of a format of the table, heads and sectors a track
// that its transfers allow; null when it names none.
const platform::DisketteFormat* FormatOfBootSector(std::span<const uint8_t> boot);
// Fills the geometry and the source label from the boot sector; ends the
// program on a read error or a format it does not copy.
void RecogniseSource(platform::Machine& pc, Diskette& diskette, DriveNumber drive, bool show_label);
std::string ReadVolumeLabel(platform::Machine& pc, DriveNumber drive);
// Whether the target can be written; may set `formatTarget`. With `probe`,
// the status of the write that tried it.
bool CheckTarget(platform::Machine& pc, Diskette& diskette, DriveNumber drive,
                 uint16_t* probe = nullptr);

}  // namespace mirrox
