#pragma once
// A stand-in for the kernel behind host::Kernel: a floppy driver's drive and
// a SCSI disk, each holding a diskette the test lays out, with the driver
// behaviours the device media rely on (the change flag and generation
// count, EROFS at a writable open, EIO for what the controller cannot find,
// FDSETPRM geometry, formatting, sysfs attributes, UFI FORMAT UNIT).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/media/kernel.h"

namespace mirrox::testing {

struct FakeTrack {
  uint16_t kbps = 250;
  // Sector n at index n - 1; nullopt is a sector whose ID is missing.
  std::vector<std::optional<std::vector<uint8_t>>> sectors;
  std::vector<uint8_t> crcErrors;  // sector numbers whose data is bad
  std::vector<uint8_t> deleted;    // sector numbers behind a deleted-data mark
  // Sector numbers the controller fails without saying why (as an emulator
  // does for an I/O error under it).
  std::vector<uint8_t> unexplained;
};

struct FakeDiskette {
  std::map<std::pair<uint8_t, uint8_t>, FakeTrack> tracks;  // by cylinder and head
  bool writable = true;
};

// A diskette laid out like `image` (track-outer, head-inner), at `kbps`.
FakeDiskette DisketteOf(const std::vector<uint8_t>& image, uint8_t heads, uint8_t sectors,
                        uint16_t kbps);

class FakeKernel : public host::Kernel {
 public:
  static constexpr const char* kFloppy = "/dev/fd0";
  static constexpr const char* kDisk = "/dev/sdb";
  static constexpr const char* kDiskSysfs = "/sys/dev/block/8:16";

  host::Result<int> Open(const std::string& path, int flags) override;
  void Close(int fd) override;
  host::Result<size_t> Pread(int fd, void* buffer, size_t bytes, off_t offset) override;
  host::Result<size_t> Pwrite(int fd, const void* buffer, size_t bytes, off_t offset) override;
  host::Result<> Fsync(int fd) override;
  host::Result<> Exclude(int) override {
    if (heldElsewhere.empty()) return {};
    return host::Failure{heldElsewhere};
  }
  host::Result<> Ioctl(int fd, unsigned long request, void* argument) override;
  std::string ReadAttribute(const std::string& path) override;
  host::Result<> WriteAttribute(const std::string& path, const std::string& text) override;
  void SleepMs(uint32_t ms) override;

  // The floppy drive.
  void InsertFloppy(FakeDiskette diskette);  // a change the driver will see
  void EjectFloppy();
  int8_t cmos = 4;
  std::optional<FakeDiskette> floppy;
  int failOpensAfterChange = 1;  // opens that see ENXIO right after a change
  // The driver's error limits (FDGETMAXERRS, FDSETMAXERRS): abort, read_track,
  // reset, recal, reporting.
  std::vector<unsigned> maxErrors = {12, 3, 8, 4, 2};
  bool rawCommands = true;    // FDRAWCMD answers; false: the driver refuses it
  int fsyncError = 0;         // the errno every flush fails with; 0: none
  std::string heldElsewhere;  // why another program's lock refuses; empty: none

  // The SCSI disk: its bytes (empty: an unformatted diskette), or no medium.
  void InsertDisk(std::vector<uint8_t> bytes, bool read_only);
  void EjectDisk();
  std::optional<std::vector<uint8_t>> disk;
  bool diskReadOnly = false;
  std::vector<uint32_t> badBlocks;
  // The sense key and additional sense code a UFI READ of a bad block answers
  // with; a read through the kernel fails as Linux fails it: a medium error
  // with ENODATA, anything else with EIO.
  uint8_t badBlockSenseKey = 0x03;
  uint8_t badBlockSense = 0x11;
  std::map<std::string, std::string> attributes;  // sysfs, by path
  std::vector<std::vector<uint8_t>> scsiCommands;
  // What READ FORMAT CAPACITIES lists, in blocks: a common USB drive's.
  std::vector<uint32_t> formatCapacities = {2880, 2400, 1440};

  // The gaps and step-rate byte of the last FDSETPRM.
  unsigned geometryGap = 0, geometryFormatGap = 0, geometryStepRate = 0;

  uint32_t sleptMs = 0;
  std::vector<std::string> calls;  // "open", "FDSETPRM", "FDFMTTRK", ...
  // Runs at every sleep, as the person at the drive would act meanwhile.
  std::function<void()> onSleep;

 private:
  struct Descriptor {
    std::string path;
    int flags;
  };
  const Descriptor* Find(int fd) const;
  bool FloppySector(off_t lba, uint8_t& cylinder, uint8_t& head, uint8_t& sector) const;
  host::Result<> FloppyIoctl(const Descriptor& d, unsigned long request, void* argument);
  host::Result<> DiskIoctl(const Descriptor& d, unsigned long request, void* argument);
  int FloppyOpens() const;

  std::map<int, Descriptor> fds_;
  int next_fd_ = 10;
  // The floppy driver's state.
  bool changed_ = true;
  int generation_ = 1;
  int opens_to_fail_ = 0;
  unsigned sect_ = 18, heads_ = 2, tracks_ = 80, rate_ = 0, stretch_ = 0;
  int disk_sequence_ = 1;
  size_t disk_visible_bytes_ = 0;  // the capacity the kernel knows
};

}  // namespace mirrox::testing
