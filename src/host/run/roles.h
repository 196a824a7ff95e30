#pragma once
// The drives' roles as the program will take them from its command line, worked
// out before it starts, so that a stack that cannot work is refused before
// anything is written.

#include <optional>
#include <string>
#include <vector>

#include "shared/records.h"

namespace mirrox::host {

struct DriveRoles {
  DriveNumber source = kNoDrive;
  DriveNumber target = kNoDrive;
  bool multiCopy = false;
};

// The roles of the command tail after the MIRROX variable of `environment`,
// parsed by the program's own rules; none when the line names no two drives
// or is wrong (the program then says so itself).
std::optional<DriveRoles> RolesOf(const std::string& command_tail,
                                  const std::vector<std::string>& environment);

}  // namespace mirrox::host
