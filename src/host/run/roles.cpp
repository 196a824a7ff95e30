#include "host/run/roles.h"

#include <vector>

#include "options/command_line.h"
#include "options/text.h"
#include "platform/dos.h"

namespace mirrox::host {

std::optional<DriveRoles> RolesOf(const std::string& command_tail,
                                  const std::vector<std::string>& environment) {
  const std::vector<uint8_t> block = platform::Dos::EnvironmentBlockOf(environment);
  std::string line =
      LeftString(EnvironmentValueIn(block, "MIRROX=") + " " + command_tail, kMaxStringChars);
  CopySettings settings;
  std::vector<uint8_t> tokens(kTokenTableBytes);
  if (InterpretCommandLine(line, settings, tokens.data()).refused) return std::nullopt;
  if (settings.sourceDrive == kNoDrive || settings.targetDrive == kNoDrive) return std::nullopt;
  return DriveRoles{settings.sourceDrive, settings.targetDrive, settings.multiCopy != 0};
}

}  // namespace mirrox::host
