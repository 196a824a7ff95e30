#include "host/run/roles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "diskette/recognise.h"
#include "host/files/file_io.h"
#include "host/media/media.h"
#include "options/command_line.h"
#include "options/text.h"
#include "platform/dos.h"
#include "store/damage.h"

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

std::vector<std::string> TargetImages(const DriveRoles& roles,
                                      const std::vector<std::string>& stack) {
  if (roles.source != roles.target) return stack;
  std::vector<std::string> targets;
  for (size_t i = 1; i < stack.size(); i += roles.multiCopy ? 1 : 2) targets.push_back(stack[i]);
  return targets;
}

Result<> CheckOverwritable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
      KindOf(path).id != MediumKind::Id::kRawImage) {
    return {};
  }
  const Result<int> fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd.Failed();
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  const Result<size_t> read = ReadAt(*fd, bytes, 0);
  (void)CloseFile(*fd);
  if (!read) return read.Failed();
  bytes.resize(*read);
  // A rescued copy whose boot sector was never found holds the fill there.
  if (FormatOfBootSector(bytes) ||
      (bytes.size() >= kNotFoundFill.size() &&
       std::equal(kNotFoundFill.begin(), kNotFoundFill.end(), bytes.begin()))) {
    return {};
  }
  constexpr uint8_t kFormatFill = 0xF6;
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](uint8_t byte) { return byte == 0 || byte == kFormatFill; })) {
    return {};
  }
  return Failure{
      "an existing file that is no diskette image (no boot sector the program knows, and not "
      "blank): it is not written over"};
}

}  // namespace mirrox::host
