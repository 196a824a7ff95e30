#pragma once
// A diskette in a block device other than the floppy driver's, such as a USB
// floppy drive (/dev/sdX): sector transfers with direct I/O at the sector's
// linear address, the layout given by the capacity. A drive that speaks the
// UFI command set formats a track side through FORMAT UNIT, to a capacity
// its READ FORMAT CAPACITIES lists.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/media/direct_buffer.h"
#include "host/media/kernel.h"
#include "platform/formats.h"
#include "platform/medium.h"

namespace mirrox::host {

// The drive's own directory under /sys/dev/block, and the medium's lines for
// stderr: `unsaved` for what the program wrote that did not reach the diskette.
struct BlockDevice {
  std::string path;
  std::string sysfs;
  std::function<void(const std::string&)> diagnostics;
  std::function<void(const std::string&)> unsaved = {};
  // Ends the run: another program holds the device the medium was about to write.
  std::function<void(const std::string&)> inUse = {};
};

// Removable media or a fixed disk, as sysfs says (a partition asks its disk).
bool BlockDeviceRemovable(Kernel& kernel, const std::string& sysfs);
// A USB floppy drive: its interface's subclass is UFI.
bool BlockDeviceSpeaksUfi(Kernel& kernel, const std::string& sysfs);

class BlockMedium : public platform::Medium {
 public:
  BlockMedium(Kernel& kernel, BlockDevice device);
  ~BlockMedium() override;
  BlockMedium(const BlockMedium&) = delete;
  BlockMedium& operator=(const BlockMedium&) = delete;

  bool WriteProtected() const override;
  // A real diskette: real drive timing leaves it its own time.
  bool Physical() const override { return true; }
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  // A rescue's read: a block the kernel cannot give is asked of the drive by
  // a UFI READ, whose sense code tells an unrecovered read error (bad data,
  // with what the drive sent) from an address mark or a block not found.
  uint8_t ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                     bool& deleted) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  void Flush() override;

 private:
  // 0 once the diskette is open and its layout known.
  uint8_t Open() const;
  uint8_t OpenForWriting();
  // The run ends for `why`; the write is refused.
  uint8_t InUse(const std::string& why);
  // The status for a failed call: a diskette gone or changed since the
  // medium first reached it is 06h.
  uint8_t Failure(int error, bool writing);
  uint8_t Reach(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) const;
  off_t Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const;
  uint8_t FormatUnit(uint8_t cylinder, uint8_t head, uint32_t blocks);
  // The block counts the drive can format a diskette to; empty when it does not say.
  const std::vector<uint32_t>& FormatCapacities();
  void Tell(const std::string& why);

  Kernel& kernel_;
  BlockDevice device_;
  DirectBuffer buffer_ = NewDirectBuffer();
  // Opened on first use, also from the const protection query.
  mutable int read_fd_ = -1;
  mutable const platform::DisketteFormat* layout_ = nullptr;  // null: not a formatted diskette
  mutable std::optional<std::string> sequence_;  // the disk's change count when first reached
  // Sides formatted since a format of cylinder 0, head 0 began a new layout.
  std::optional<std::set<std::pair<uint8_t, uint8_t>>> formatted_;
  int write_fd_ = -1;
  bool removed_ = false;
  bool told_ = false;
  std::optional<std::vector<uint32_t>> capacities_;
};

}  // namespace mirrox::host
