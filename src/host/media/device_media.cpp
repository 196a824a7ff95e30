#include "host/media/device_media.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "host/media/block_medium.h"
#include "host/media/floppy_medium.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace {

constexpr unsigned kFloppyMajor = 2;
constexpr int kIoctlOnly = 3;

// The floppy driver's nodes with a format in their minor (fd0u1440, ...)
// would make its geometry calls change that format for everyone.
bool AutodetectingNode(const std::string& path) {
  struct stat info {};
  constexpr unsigned kFormatShift = 2;  // the minor: format << 2 | drive
  constexpr unsigned kFormatMask = 0x1F;
  // The mask drops the minor's top bit, which belongs to the drive number: minor 28 gives format 7
  // and fails, while 1 and 128 give format 0 and pass.
  return ::stat(path.c_str(), &info) == 0 &&
         ((minor(info.st_rdev) >> kFormatShift) & kFormatMask) == 0;
}

}  // namespace

std::string SysfsOf(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a device yields the numbers of the device itself.
  if (::stat(path.c_str(), &info) != 0) return "";
  return "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
         std::to_string(minor(info.st_rdev));
}

DeviceKind DeviceKindOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return DeviceKind::kNone;
  return major(info.st_rdev) == kFloppyMajor ? DeviceKind::kFloppyDrive : DeviceKind::kBlockDevice;
}

Result<> CheckDevice(Kernel& kernel, const std::string& path, DeviceKind kind) {
  if (kind == DeviceKind::kFloppyDrive) {
    if (!AutodetectingNode(path)) {
      return Failure{"name the drive itself (/dev/fdN), not a format's node"};
    }
    const Result<int> fd = kernel.Open(path, kIoctlOnly | O_NONBLOCK);
    if (!fd) return fd.Failed();
    kernel.Close(*fd);
    if (FloppyDriveType(kernel, path) == kNoFloppyDrive) {
      return Failure{"the floppy driver has no such drive"};
    }
    return {};
  }
  const Result<int> fd = kernel.Open(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd.Failed();
  uint64_t bytes = 0;
  const bool sized = kernel.Ioctl(*fd, BLKGETSIZE64, &bytes).Ok();
  kernel.Close(*fd);
  // Removable media of another size (a memory stick) are no diskette.
  if (sized && bytes != 0 && !platform::FormatOfBytes(bytes) &&
      BlockDeviceRemovable(kernel, SysfsOf(path))) {
    return Failure{std::to_string(bytes) + " bytes is not the size of a diskette"};
  }
  return {};
}

uint8_t DeviceDriveType(Kernel& kernel, const std::string& path, DeviceKind kind, uint8_t given) {
  return kind == DeviceKind::kFloppyDrive ? FloppyDriveType(kernel, path) : given;
}

bool DeviceIsFixed(Kernel& kernel, const std::string& path, DeviceKind kind) {
  // For a floppy driver's drive the kind alone settles it, and sysfs is not asked.
  return kind == DeviceKind::kBlockDevice && !BlockDeviceRemovable(kernel, SysfsOf(path));
}

}  // namespace mirrox::host
