#pragma once
// The real drives a drive's path can name (a drive of the Linux floppy
// driver, another block device such as a USB floppy drive), and what the host
// asks of a device before the program starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/base/result.h"
#include "host/media/kernel.h"
#include "platform/medium.h"

namespace mirrox::host {

enum class DeviceKind : uint8_t { kNone, kFloppyDrive, kBlockDevice, kFluxBoard };

// Block devices of the floppy driver's major are its drives; every other
// block device is a block device; anything else an image file.
DeviceKind DeviceKindOf(const std::string& path);
inline bool IsDevice(DeviceKind kind) {
  return kind != DeviceKind::kNone;
}

// A block device's directory under /sys/dev/block.
std::string SysfsOf(const std::string& path);

// A device as a drive's stack: what it is and where sysfs tells of it.
struct RealDrive {
  std::string path;
  DeviceKind kind;
  std::string sysfs;
};

// What is wrong with a device as a drive. A fixed disk passes: the program
// refuses it by its own check.
Result<> CheckDevice(Kernel& kernel, const std::string& path, DeviceKind kind);

// The BIOS drive type of a device drive: the floppy driver's for its drives,
// `given` for the others.
uint8_t DeviceDriveType(Kernel& kernel, const std::string& path, DeviceKind kind, uint8_t given);

// A block device that holds a fixed disk rather than removable media.
bool DeviceIsFixed(Kernel& kernel, const std::string& path, DeviceKind kind);

}  // namespace mirrox::host
