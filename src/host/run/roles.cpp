/*
 * Runs the program's parser on a throwaway machine with its own settings and a silent tone device,
 * so that finding the roles sounds nothing.
 */
#include "host/run/roles.h"

#include "options/command_line.h"
#include "options/text.h"
#include "platform/machine.h"

namespace mirrox::host {

namespace {

class Silence : public platform::ToneDevice {
 public:
  void Sound(uint16_t) override {}
  void NoSound() override {}
  void Delay(uint16_t) override {}
  void Bell() override {}
};

}  // namespace

std::optional<DriveRoles> RolesOf(const std::string& command_tail,
                                  const std::vector<std::string>& environment) {
  platform::FakeClock clock;
  Silence tone;
  platform::Machine pc(clock, tone, {576 * 1024, 0});
  pc.dos.SetEnvironment(environment);
  CopySettings settings;
  // The variable's options come first; what passes 255 characters is cut off and not parsed.
  std::string line = LeftString(GetEnvironmentValue(pc, "MIRROX=") + " " + command_tail, 255);
  try {
    ParseCommandLine(pc, line, settings);
  } catch (const platform::ProgramExit&) {
    // The parser ends the program by exception, which here just means no roles.
    return std::nullopt;
  }
  if (settings.sourceDrive == kNoDrive || settings.targetDrive == kNoDrive) return std::nullopt;
  return DriveRoles{settings.sourceDrive, settings.targetDrive, settings.multiCopy != 0};
}

}  // namespace mirrox::host
