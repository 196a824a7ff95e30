#pragma once
// Disk changes at real drives, for the batch operator: the floppy driver's
// generation count, a block device's medium going and coming back, or a flux
// board's drive seen without an index and then with one.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/media/device_media.h"
#include "host/media/kernel.h"
#include "host/run/operator.h"

namespace mirrox::host {

class DeviceDiskChanges : public DiskChanges {
 public:
  static constexpr uint32_t kPollMs = 250;

  // `devices`: the device of each real drive. One line goes to `diagnostics`
  // when a wait begins.
  DeviceDiskChanges(Kernel& kernel, std::map<uint8_t, RealDrive> devices,
                    std::function<void(const std::string&)> say);

  void Taken(uint8_t drive) override;
  void AwaitChange(uint8_t drive) override;
  // Called between two looks at the drive; it may end the program.
  std::function<void()> onPoll;

 private:
  // The floppy driver's generation count, or the disk's sequence number; a
  // flux board's drive has none, and tells a change by being seen empty.
  std::string Mark(const RealDrive& device);
  // A diskette in the drive, looked at afresh.
  bool Present(uint8_t drive, const RealDrive& device);

  Kernel& kernel_;
  std::map<uint8_t, RealDrive> devices_;
  std::function<void(const std::string&)> diagnostics_;
  std::map<uint8_t, std::string> marks_;  // each drive's mark when its diskette was taken
};

}  // namespace mirrox::host
