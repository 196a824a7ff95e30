#pragma once
// The drives' roles as the program will take them from its command line, worked
// out before it starts, so that a stack that cannot work is refused before
// anything is written.

#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"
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

// The images of the target drive's stack that the cycles would write: every
// one when the source has a drive of its own; in a one-drive copy each after
// the source, with /M every one after the first.
std::vector<std::string> TargetImages(const DriveRoles& roles,
                                      const std::vector<std::string>& stack);

// Fails, naming why, for an existing file that a cycle would write over and
// that is no diskette image (a text file of a diskette's size): a missing or
// empty file, an archive, a raw image whose boot sector the program knows (or
// a rescued copy's fill of a sector not found), and a blank one (every byte
// the format's fill F6h or zero) may be written.
Result<> CheckOverwritable(const std::string& path);

}  // namespace mirrox::host
