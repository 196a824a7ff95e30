#pragma once
// The kinds of media a drive's path can name (an image file, a drive of the
// Linux floppy driver, another block device such as a USB floppy drive),
// what the host checks of a device before the program starts, and the
// medium made for a path.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/kernel.h"
#include "platform/medium.h"

namespace mirrox::host {

enum class MediumKind : uint8_t { kImageFile, kFloppyDrive, kBlockDevice };

// Block devices of the floppy driver's major are its drives; every other
// block device is a block device; anything else an image file.
MediumKind KindOfPath(const std::string& path);
inline bool IsDevice(MediumKind kind) {
  return kind != MediumKind::kImageFile;
}

// A block device's directory under /sys/dev/block.
std::string SysfsOf(const std::string& path);

// A device as a drive's stack: what it is and where sysfs tells of it.
struct RealDrive {
  std::string path;
  MediumKind kind;
  std::string sysfs;
};

// What is wrong with a device as a drive, or an empty string. A fixed disk
// passes: the program refuses it by its own check.
std::string CheckDevice(Kernel& kernel, const std::string& path, MediumKind kind);

// The BIOS drive type of a device drive: the floppy driver's for its drives,
// `given` for the others.
uint8_t DeviceDriveType(Kernel& kernel, const std::string& path, MediumKind kind, uint8_t given);

// A block device that holds a fixed disk rather than removable media.
bool DeviceIsFixed(Kernel& kernel, const std::string& path, MediumKind kind);

using Diagnostics = std::function<void(const std::string&)>;

// The medium for one diskette in the drive: an image file's, or whatever
// diskette is in the device when the program first reaches it.
std::unique_ptr<platform::Medium> MakeMedium(Kernel& kernel, const std::string& path,
                                             uint8_t drive_type, const Diagnostics& diagnostics);

}  // namespace mirrox::host
