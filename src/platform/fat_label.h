#pragma once
// The volume label from the FAT root directory of a diskette, read the way DOS
// reads it: with the geometry of the boot sector, not the BIOS table in force.

#include <string>

#include "platform/medium.h"

namespace mirrox::platform {

// 0 and the label in DOS name form (up to 8, a dot, up to 3), or a DOS error.
uint16_t ReadFatVolumeLabel(Medium& medium, std::string& name);

}  // namespace mirrox::platform
