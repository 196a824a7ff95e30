#include "host/media/block_medium.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/media/floppy_medium.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace {

using platform::kSectorBytes;

// In milliseconds. RunUfi gives this limit to each command it sends, the reads included.
constexpr uint32_t kFormatTimeoutMs = 30000;
constexpr uint8_t kUfiFormatUnit = 0x04;
constexpr uint8_t kUfiReadFormatCapacities = 0x23;
constexpr uint8_t kCapacityListBytes = 252;  // a header and up to 31 descriptors
constexpr size_t kCapacityDescriptorBytes = 8;
constexpr uint8_t kSenseDataProtect = 0x07;
constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseMediumError = 0x03;
constexpr uint8_t kUfiRead10 = 0x28;
// Additional sense codes of a medium error.
constexpr uint8_t kUnrecoveredReadError = 0x11;
constexpr uint8_t kNoAddressMarkForId = 0x12;
constexpr uint8_t kNoAddressMarkForData = 0x13;

// What the drive answered a command.
struct UfiOutcome {
  bool done = false;
  uint8_t senseKey = 0;
  uint8_t senseCode = 0;  // the additional sense code
};

// One UFI command through the SCSI generic interface, with its data; the
// failure is the call's, when the drive was not reached.
Result<UfiOutcome> RunUfi(Kernel& kernel, int fd, std::span<uint8_t> command,
                          std::span<uint8_t> data, int direction) {
  std::array<uint8_t, 32> sense{};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = direction;
  io.cmd_len = static_cast<unsigned char>(command.size());
  io.cmdp = command.data();
  io.dxfer_len = static_cast<unsigned int>(data.size());
  io.dxferp = data.data();
  io.mx_sb_len = sense.size();
  io.sbp = sense.data();
  io.timeout = kFormatTimeoutMs;
  if (const Result<> asked = kernel.Ioctl(fd, SG_IO, &io); !asked) return asked.Failed();
  const bool done = io.status == 0 && io.host_status == 0 && io.driver_status == 0;
  return UfiOutcome{done, static_cast<uint8_t>(io.sb_len_wr > 2 ? sense[2] & 0x0F : 0),
                    static_cast<uint8_t>(io.sb_len_wr > 12 ? sense[12] : 0)};
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int. The bytes 00 00 0B 40 give 2880.
uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The blocks of a whole diskette of the format.
uint32_t BlocksOf(const platform::DisketteFormat& format) {
  return format.Bytes() / kSectorBytes;
}

// With sectors of 512 bytes, 1440 and 2880 blocks become "720 KB, 1440 KB".
std::string KiloBytesOf(const std::vector<uint32_t>& blocks) {
  std::string list;
  for (uint32_t count : blocks) {
    if (!list.empty()) list += ", ";
    list += std::to_string(count * kSectorBytes / 1024) + " KB";
  }
  return list;
}

}  // namespace

// A partition has no removable attribute of its own in sysfs; its parent directory is the whole
// disk, which has one.
bool BlockDeviceRemovable(Kernel& kernel, const std::string& sysfs) {
  std::string removable = kernel.ReadAttribute(sysfs + "/removable");
  if (removable.empty()) removable = kernel.ReadAttribute(sysfs + "/../removable");
  return removable == "1";
}

// The block device's "device" is the SCSI device; three levels up stands the
// USB interface that carries it.
bool BlockDeviceSpeaksUfi(Kernel& kernel, const std::string& sysfs) {
  // Sysfs gives the subclass as two hexadecimal digits, hence the comparison with text.
  return kernel.ReadAttribute(sysfs + "/device/../../../bInterfaceSubClass") == "04";
}

// Nothing is opened here; the first access does that, so a missing diskette shows as a status and
// not as a failed construction.
BlockMedium::BlockMedium(Kernel& kernel, BlockDevice device)
    : kernel_(kernel), device_(std::move(device)) {}

BlockMedium::~BlockMedium() {
  for (int fd : {read_fd_, write_fd_}) {
    if (fd >= 0) kernel_.Close(fd);
  }
}

uint8_t BlockMedium::Open() const {
  if (read_fd_ >= 0) return platform::kStatusOk;
  const Result<int> fd = kernel_.Open(device_.path, O_RDONLY | O_DIRECT);
  if (!fd) {
    return StatusOfError(fd.ErrorNumber(), Transfer::kRead, false)
        .StatusOr(platform::kStatusNotReady);
  }
  read_fd_ = *fd;
  uint64_t bytes = 0;
  if (kernel_.Ioctl(*fd, BLKGETSIZE64, &bytes)) layout_ = platform::FormatOfBytes(bytes);
  if (!sequence_) sequence_ = kernel_.ReadAttribute(device_.sysfs + "/diskseq");
  return platform::kStatusOk;
}

bool BlockMedium::WriteProtected() const {
  if (removed_ || Open() != platform::kStatusOk) return false;
  int read_only = 0;
  return kernel_.Ioctl(read_fd_, BLKROGET, &read_only).Ok() && read_only != 0;
}

// Opened exclusively, which a mounted file system or another exclusive
// opener refuses, and locked against every other program: nothing is
// written to a diskette that something else uses.
uint8_t BlockMedium::OpenForWriting() {
  if (write_fd_ >= 0) return platform::kStatusOk;
  const Result<int> fd = kernel_.Open(device_.path, O_RDWR | O_DIRECT | O_EXCL);
  if (fd.ErrorNumber() == EBUSY) {
    return InUse("in use by another program (mounted, or opened exclusively)");
  }
  if (!fd) {
    return StatusOfError(fd.ErrorNumber(), Transfer::kWrite, false)
        .StatusOr(platform::kStatusNotReady);
  }
  if (const Result<> locked = kernel_.Exclude(*fd); !locked) {
    kernel_.Close(*fd);
    return InUse(locked.Reason());
  }
  write_fd_ = *fd;
  return platform::kStatusOk;
}

// The running program sees a write-protected diskette, while the reason goes to the host side: to
// inUse each time if it is set, otherwise through Tell, which speaks once.
uint8_t BlockMedium::InUse(const std::string& why) {
  if (device_.inUse) {
    device_.inUse(device_.path + ": " + why);
  } else {
    Tell(why);
  }
  return platform::kStatusWriteProtected;
}

uint8_t BlockMedium::Failure(int error, bool writing) {
  if (error == ENOMEDIUM || error == EIO) {
    // A fresh open makes the kernel look at the drive; the disk's sequence
    // number moves with every change of medium.
    const Result<int> fd = kernel_.Open(device_.path, O_RDONLY | O_DIRECT);
    const bool changed =
        !fd || kernel_.ReadAttribute(device_.sysfs + "/diskseq") != sequence_.value_or("");
    if (fd) kernel_.Close(*fd);
    if (changed) {
      removed_ = true;
      return platform::kStatusDisketteRemoved;
    }
  }
  if (error == EIO) {
    return writing && WriteProtected() ? platform::kStatusWriteProtected
                                       : platform::kStatusCrcError;
  }
  return StatusOfError(error, writing ? Transfer::kWrite : Transfer::kRead, true)
      .StatusOr(platform::kStatusCrcError);
}

// Must pass before Offset is used, which reads layout_ without a test. A track that is not there
// gives a missing address mark; a sector past the track's end gives sector not found.
uint8_t BlockMedium::Reach(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) const {
  if (!layout_ || cylinder >= layout_->tracks || head >= layout_->heads ||
      (formatted_ && !formatted_->count({cylinder, head}))) {
    return platform::kStatusAddressMark;
  }
  // The range may not run into the next track. With 18 sectors, first 17 and count 2 end at 18 and
  // pass; first 18 and count 2 end at 19 and fail. The sum is an int, so it does not wrap at 255.
  if (first < 1 || first + count - 1 > layout_->sectorsPerTrack) {
    return platform::kStatusSectorNotFound;
  }
  return platform::kStatusOk;
}

// Sectors count from 1, cylinders and heads from 0, and both sides of a cylinder lie together.
// With 2 heads and 18 sectors, cylinder 1, head 0, sector 1 is block (1 * 2 + 0) * 18 + 1 - 1 =
// 36, byte 18432.
off_t BlockMedium::Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  return ((off_t{cylinder} * layout_->heads + head) * layout_->sectorsPerTrack + sector - 1) *
         kSectorBytes;
}

uint8_t BlockMedium::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                          uint8_t* out) {
  if (removed_) return platform::kStatusDisketteRemoved;
  if (const uint8_t status = Open(); status != platform::kStatusOk) return status;
  if (const uint8_t status = Reach(cylinder, head, first, count); status != platform::kStatusOk) {
    return status;
  }
  const size_t bytes = size_t{count} * kSectorBytes;
  const int fd = write_fd_ >= 0 ? write_fd_ : read_fd_;
  const Result<size_t> moved =
      kernel_.Pread(fd, buffer_.get(), bytes, Offset(cylinder, head, first));
  if (!moved) return Failure(moved.ErrorNumber(), false);
  if (*moved != bytes) return platform::kStatusSectorNotFound;
  if (out) std::memcpy(out, buffer_.get(), bytes);
  return platform::kStatusOk;
}

uint8_t BlockMedium::ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                                bool& deleted) {
  deleted = false;
  const uint8_t status = Read(cylinder, head, sector, 1, out);
  if (status != platform::kStatusCrcError) return status;
  const auto block = static_cast<uint32_t>(Offset(cylinder, head, sector) / kSectorBytes);
  std::array<uint8_t, 12> command = {kUfiRead10,
                                     0,
                                     static_cast<uint8_t>(block >> 24),
                                     static_cast<uint8_t>(block >> 16),
                                     static_cast<uint8_t>(block >> 8),
                                     static_cast<uint8_t>(block),
                                     0,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0};
  std::memset(buffer_.get(), 0, kSectorBytes);
  const int fd = write_fd_ >= 0 ? write_fd_ : read_fd_;
  const Result<UfiOutcome> outcome =
      RunUfi(kernel_, fd, command, {buffer_.get(), kSectorBytes}, SG_DXFER_FROM_DEV);
  // Without the drive's word no bytes came: the sector is not found.
  if (!outcome) return platform::kStatusSectorNotFound;
  const bool medium_error = outcome->senseKey == kSenseMediumError;
  if (outcome->done || (medium_error && outcome->senseCode == kUnrecoveredReadError)) {
    if (out) std::memcpy(out, buffer_.get(), kSectorBytes);
    return outcome->done ? platform::kStatusOk : platform::kStatusCrcError;
  }
  if (medium_error &&
      (outcome->senseCode == kNoAddressMarkForId || outcome->senseCode == kNoAddressMarkForData)) {
    return platform::kStatusAddressMark;
  }
  return platform::kStatusSectorNotFound;
}

uint8_t BlockMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  return Read(cylinder, head, first, count, nullptr);
}

uint8_t BlockMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           const uint8_t* in) {
  if (removed_) return platform::kStatusDisketteRemoved;
  if (const uint8_t status = Open(); status != platform::kStatusOk) return status;
  if (const uint8_t status = Reach(cylinder, head, first, count); status != platform::kStatusOk) {
    return status;
  }
  if (const uint8_t status = OpenForWriting(); status != platform::kStatusOk) return status;
  const size_t bytes = size_t{count} * kSectorBytes;
  std::memcpy(buffer_.get(), in, bytes);
  const Result<size_t> moved =
      kernel_.Pwrite(write_fd_, buffer_.get(), bytes, Offset(cylinder, head, first));
  if (!moved) return Failure(moved.ErrorNumber(), true);
  return *moved == bytes ? platform::kStatusOk : platform::kStatusSectorNotFound;
}

// One message for the life of the object; later reasons, even different ones, are dropped.
void BlockMedium::Tell(const std::string& why) {
  if (told_ || !device_.diagnostics) return;
  told_ = true;
  device_.diagnostics(device_.path + ": " + why);
}

uint8_t BlockMedium::FormatUnit(uint8_t cylinder, uint8_t head, uint32_t blocks) {
  std::array<uint8_t, 12> command = {kUfiFormatUnit, 0x17, cylinder, 0, 0, 0, 0, 0, 12, 0, 0, 0};
  // Defect list header (format options valid, no certification, single
  // track, the side), then the format descriptor: blocks and block length.
  std::array<uint8_t, 12> parameters = {0,
                                        static_cast<uint8_t>(0xB0 | (head & 1)),
                                        0,
                                        8,
                                        static_cast<uint8_t>(blocks >> 24),
                                        static_cast<uint8_t>(blocks >> 16),
                                        static_cast<uint8_t>(blocks >> 8),
                                        static_cast<uint8_t>(blocks),
                                        0,
                                        0,
                                        kSectorBytes >> 8,
                                        kSectorBytes & 0xFF};
  const Result<UfiOutcome> outcome =
      RunUfi(kernel_, write_fd_, command, parameters, SG_DXFER_TO_DEV);
  if (!outcome) {
    return StatusOfError(outcome.ErrorNumber(), Transfer::kFormat, true)
        .StatusOr(platform::kStatusBadMediaType);
  }
  if (outcome->done) return platform::kStatusOk;
  const uint8_t key = outcome->senseKey;
  if (key == kSenseDataProtect) return platform::kStatusWriteProtected;
  if (key == kSenseNotReady) return platform::kStatusNotReady;
  return platform::kStatusBadMediaType;
}

const std::vector<uint32_t>& BlockMedium::FormatCapacities() {
  if (capacities_) return *capacities_;
  capacities_.emplace();
  std::array<uint8_t, 12> command = {kUfiReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0,
                                     kCapacityListBytes,       0, 0, 0};
  std::array<uint8_t, kCapacityListBytes> list{};
  if (const Result<UfiOutcome> outcome =
          RunUfi(kernel_, write_fd_, command, list, SG_DXFER_FROM_DEV);
      !outcome || !outcome->done) {
    return *capacities_;
  }
  // The header, the current capacity, then the formattable ones.
  const size_t end = std::min<size_t>(4 + size_t{list[3]}, list.size());
  for (size_t at = 4 + kCapacityDescriptorBytes; at + kCapacityDescriptorBytes <= end;
       at += kCapacityDescriptorBytes) {
    const uint32_t block_bytes =
        uint32_t{list[at + 5]} << 16 | uint32_t{list[at + 6]} << 8 | list[at + 7];
    if (block_bytes == kSectorBytes) capacities_->push_back(BigEndian32(&list[at]));
  }
  return *capacities_;
}

uint8_t BlockMedium::Format(uint8_t cylinder, uint8_t head,
                            std::span<const platform::AddressField> fields, uint8_t fill,
                            platform::Recording recording) {
  if (removed_) return platform::kStatusDisketteRemoved;
  for (size_t i = 0; i < fields.size(); ++i) {
    const platform::AddressField& field = fields[i];
    if (field.cylinder != cylinder || field.head != head || field.sector != i + 1 ||
        field.sizeCode != 2 || !recording.mfm) {
      Tell("cannot format: the drive lays out sectors 1 to N of 512 bytes only");
      return platform::kStatusInvalidCommand;
    }
  }
  if (!BlockDeviceSpeaksUfi(kernel_, device_.sysfs)) {
    Tell("cannot format: only a USB floppy drive (UFI) formats; insert a formatted diskette");
    return platform::kStatusInvalidCommand;
  }
  if (const uint8_t status = Open(); status != platform::kStatusOk) return status;
  if (const uint8_t status = OpenForWriting(); status != platform::kStatusOk) return status;
  // The diskette of the table with this track whose capacity the drive lists.
  const std::vector<uint32_t>& capacities = FormatCapacities();
  const platform::DisketteFormat* format = nullptr;
  for (const platform::DisketteFormat& row : platform::kDisketteFormats) {
    if (!format && row.sectorsPerTrack == fields.size() &&
        std::find(capacities.begin(), capacities.end(), BlocksOf(row)) != capacities.end()) {
      format = &row;
    }
  }
  if (!format) {
    Tell("cannot format " + std::to_string(fields.size()) + " sectors a track: " +
         (capacities.empty() ? std::string("the drive lists no capacity it formats")
                             : "the drive formats only " + KiloBytesOf(capacities)));
    return platform::kStatusInvalidCommand;
  }
  const auto sectors = static_cast<uint8_t>(fields.size());
  if (const uint8_t status = FormatUnit(cylinder, head, BlocksOf(*format));
      status != platform::kStatusOk) {
    return status;
  }
  if (cylinder == 0 && head == 0) formatted_.emplace();
  if (formatted_) formatted_->insert({cylinder, head});
  // A new layout changes the capacity: the kernel reads it again.
  if (!layout_ || layout_->sectorsPerTrack != sectors) {
    // A rescan that fails leaves the old capacity, which the size asked next tells.
    (void)kernel_.WriteAttribute(device_.sysfs + "/device/rescan", "1");
    uint64_t bytes = 0;
    if (kernel_.Ioctl(write_fd_, BLKGETSIZE64, &bytes)) {
      layout_ = platform::FormatOfBytes(bytes);
    }
  }
  std::vector<uint8_t> filled(size_t{sectors} * kSectorBytes, fill);
  return Write(cylinder, head, 1, sectors, filled.data());
}

void BlockMedium::Flush() {
  if (write_fd_ < 0) return;
  // A flush that fails leaves the diskette short of what the program wrote.
  if (const Result<> synced = kernel_.Fsync(write_fd_); !synced && device_.unsaved) {
    device_.unsaved(device_.path + ": not saved: " + synced.Reason());
  }
}

}  // namespace mirrox::host
