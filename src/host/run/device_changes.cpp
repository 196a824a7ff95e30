#include "host/run/device_changes.h"

#include <fcntl.h>
#include <linux/fd.h>

#include "host/media/media.h"
#include "shared/records.h"

namespace mirrox::host {

namespace {
constexpr int kIoctlOnly = 3;
constexpr uint32_t kReopenDelayMs = 100;
}  // namespace

DeviceDiskChanges::DeviceDiskChanges(Kernel& kernel, std::map<uint8_t, RealDrive> devices,
                                     std::function<void(const std::string&)> say)
    : kernel_(kernel), devices_(std::move(devices)), diagnostics_(std::move(say)) {}

std::string DeviceDiskChanges::Mark(const RealDrive& device) {
  if (device.kind == DeviceKind::kFluxBoard) return "";
  if (device.kind != DeviceKind::kFloppyDrive)
    return kernel_.ReadAttribute(device.sysfs + "/diskseq");
  const Result<int> fd = kernel_.Open(device.path, kIoctlOnly | O_NONBLOCK);
  if (!fd) return "";
  floppy_drive_struct state{};
  const bool polled = kernel_.Ioctl(*fd, FDPOLLDRVSTAT, &state).Ok();
  kernel_.Close(*fd);
  return polled ? std::to_string(state.generation) : "";
}

// An open that checks the drive: the floppy driver's first one after a
// change can fail while the drive settles.
bool DeviceDiskChanges::Present(uint8_t drive, const RealDrive& device) {
  if (device.kind == DeviceKind::kFluxBoard) return DisketteTurns(device.path, drive);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const Result<int> fd = kernel_.Open(device.path, O_RDONLY)) {
      kernel_.Close(*fd);
      return true;
    }
    if (attempt == 0) kernel_.SleepMs(kReopenDelayMs);
  }
  return false;
}

// A diskette just put in shows as changed until the driver looks at it;
// looking first keeps that from counting as the next change.
void DeviceDiskChanges::Taken(uint8_t drive) {
  const RealDrive& device = devices_.at(drive);
  Present(drive, device);
  marks_[drive] = Mark(device);
}

// Another diskette: the mark moved since the last was taken and a diskette
// is in, or the drive was seen empty and holds one again.
void DeviceDiskChanges::AwaitChange(uint8_t drive) {
  const RealDrive& device = devices_.at(drive);
  diagnostics_(std::string("waiting for a diskette change in ") + DriveLetter(drive) + ":");
  bool seen_empty = false;
  for (;;) {
    const bool present = Present(drive, device);
    if (present && (seen_empty || Mark(device) != marks_[drive])) return;
    seen_empty = seen_empty || !present;
    kernel_.SleepMs(kPollMs);
    // A wait without end for the person: a signal must still end the run.
    if (onPoll) onPoll();
  }
}

}  // namespace mirrox::host
