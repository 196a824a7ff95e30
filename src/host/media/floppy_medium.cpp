#include "host/media/floppy_medium.h"

#include <fcntl.h>
#include <linux/fd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/formats.h"

namespace mirrox::host {

namespace {

using platform::kSectorBytes;

constexpr uint8_t kMaxSectors = kDirectMaxSectors;
constexpr uint8_t kDriverFill = 0xF6;  // the driver formats with this byte
constexpr int kIoctlOnly = 3;          // O_RDWR | O_WRONLY: ioctls, no transfers
constexpr uint32_t kReopenDelayMs = 100;

// The controller's READ DATA: MFM, without multi-track and skip flags.
constexpr uint8_t kReadData = 0x46;
constexpr uint8_t kSizeCode512 = 2;
constexpr uint8_t kDataLength = 0xFF;
// Result bytes: ST0's interrupt code, ST1's and ST2's flags.
constexpr uint8_t kAbnormal = 0xC0;
constexpr uint8_t kEndOfCylinder = 0x80;
constexpr uint8_t kDataError = 0x20;       // ST1 and ST2: the data field's CRC
constexpr uint8_t kControlMark = 0x40;     // ST2: a deleted-data mark
constexpr uint8_t kNoData = 0x04;          // ST1: the sector's ID not found
constexpr uint8_t kMissingAddress = 0x01;  // ST1: no address mark

// The drive's unit on its controller: the driver's minor number, from the name.
uint8_t UnitOf(const std::string& path) {
  const size_t at = path.rfind("fd");
  if (at == std::string::npos || at + 2 >= path.size()) return 0;
  const char digit = path[at + 2];
  return digit >= '0' && digit <= '9' ? static_cast<uint8_t>((digit - '0') & 3) : 0;
}

}  // namespace

DriverAnswer StatusOfError(int error, Transfer transfer, bool writable) {
  const bool writing = transfer != Transfer::kRead;
  switch (error) {
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EBUSY:
      return platform::kStatusNotReady;
    case EROFS:
      return platform::kStatusWriteProtected;
    case EACCES:
    case EPERM:
      return writing ? platform::kStatusWriteProtected : platform::kStatusNotReady;
    case EIO:
      if (writing && !writable) return platform::kStatusWriteProtected;
      if (transfer == Transfer::kFormat) return platform::kStatusBadMediaType;
      return DriverAnswer::MediaError();
    case ENODATA:
      // The block layer's critical medium error: the drive itself said it
      // could not read the data (a SCSI medium error), the diskette's CRC error.
      return platform::kStatusCrcError;
    case EINVAL:
      return platform::kStatusInvalidCommand;
    case ENOSPC:
    case EFBIG:
    case EOVERFLOW:
      return platform::kStatusSectorNotFound;
    default:
      return platform::kStatusControllerFailure;
  }
}

uint8_t StatusOfSectors(const std::vector<bool>& good) {
  bool any_good = false;
  bool failed = false;
  for (bool sector : good) {
    if (sector && failed) return platform::kStatusCrcError;
    any_good = any_good || sector;
    failed = failed || !sector;
  }
  if (!any_good) return platform::kStatusAddressMark;
  return failed ? platform::kStatusSectorNotFound : platform::kStatusOk;
}

uint8_t FloppyDriveType(Kernel& kernel, const std::string& path) {
  const Result<int> fd = kernel.Open(path, kIoctlOnly | O_NONBLOCK);
  if (!fd) return kNoFloppyDrive;
  floppy_drive_params params{};
  const Result<> asked = kernel.Ioctl(*fd, FDGETDRVPRM, &params);
  kernel.Close(*fd);
  if (!asked) return kNoFloppyDrive;
  // The driver's CMOS numbers are the BIOS drive types, and 5 and 6 two
  // kinds of 2.88 MB drive.
  constexpr int kCmos2880 = 5;
  constexpr int kCmos2880Ami = 6;
  if (params.cmos >= platform::k360 && params.cmos <= platform::k1440) {
    return static_cast<uint8_t>(params.cmos);
  }
  if (params.cmos == kCmos2880 || params.cmos == kCmos2880Ami) return platform::k2880;
  return kNoFloppyDrive;
}

FloppyMedium::FloppyMedium(Kernel& kernel, std::string path, uint8_t drive_type,
                           std::function<void(const std::string&)> unsaved,
                           std::function<void(const std::string&)> in_use, bool rescue)
    : kernel_(kernel),
      path_(std::move(path)),
      drive_type_(drive_type),
      unsaved_(std::move(unsaved)),
      in_use_(std::move(in_use)),
      rescue_(rescue) {}

// The driver goes back to finding the format itself and to its own retries,
// as they were found, through the descriptor that changed them: it stays
// open until now.
FloppyMedium::~FloppyMedium() {
  const int fd = OpenControlFd();
  if (fd >= 0 && geometry_) (void)kernel_.Ioctl(fd, FDCLRPRM, nullptr);
  if (fd >= 0 && saved_max_errors_) {
    const MaxErrors& m = *saved_max_errors_;
    floppy_max_errors limits{m.abort, m.readTrack, m.reset, m.recal, m.reporting};
    (void)kernel_.Ioctl(fd, FDSETMAXERRS, &limits);
  }
  for (int fd : {control_fd_, read_fd_, write_fd_}) {
    if (fd >= 0) kernel_.Close(fd);
  }
}

int FloppyMedium::OpenControlFd() const {
  return write_fd_ >= 0 ? write_fd_ : control_fd_;
}

Result<int> FloppyMedium::ControlFd() const {
  if (const int open = OpenControlFd(); open >= 0) return open;
  Result<int> fd = kernel_.Open(path_, kIoctlOnly | O_NONBLOCK);
  if (fd) control_fd_ = *fd;
  return fd;
}

Result<> FloppyMedium::Control(unsigned long request, void* argument) const {
  const Result<int> fd = ControlFd();
  if (!fd) return fd.Failed();
  return kernel_.Ioctl(*fd, request, argument);
}

Result<int> FloppyMedium::OpenSettled(int flags) const {
  Result<int> fd = kernel_.Open(path_, flags);
  if (fd.ErrorNumber() == ENXIO) {
    kernel_.SleepMs(kReopenDelayMs);
    fd = kernel_.Open(path_, flags);
  }
  return fd;
}

// An open without O_NONBLOCK makes the driver look at a changed diskette;
// the first one after a change can fail while the drive settles.
bool FloppyMedium::Revalidate() const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Result<int> fd = kernel_.Open(path_, O_RDONLY);
    if (fd) {
      kernel_.Close(*fd);
      return true;
    }
    if (fd.ErrorNumber() != ENXIO) return false;
    if (attempt == 0) kernel_.SleepMs(kReopenDelayMs);
  }
  return false;
}

uint8_t FloppyMedium::Ready() const {
  if (removed_) return platform::kStatusDisketteRemoved;
  floppy_drive_struct state{};
  if (!Control(generation_ ? FDGETDRVSTAT : FDPOLLDRVSTAT, &state)) {
    return platform::kStatusNotReady;
  }
  if (generation_) {
    if (state.generation == *generation_) return platform::kStatusOk;
    removed_ = true;
    return platform::kStatusDisketteRemoved;
  }
  // A change flag that outlasts a fresh look is an empty drive.
  if (state.flags & FD_DISK_CHANGED) {
    if (!Revalidate() || !Control(FDPOLLDRVSTAT, &state) || (state.flags & FD_DISK_CHANGED)) {
      return platform::kStatusNotReady;
    }
  }
  generation_ = state.generation;
  return platform::kStatusOk;
}

bool FloppyMedium::WriteProtected() const {
  if (Ready() != platform::kStatusOk) return false;
  floppy_drive_struct state{};
  if (!Control(FDGETDRVSTAT, &state)) return false;
  return !(state.flags & FD_DISK_WRITABLE);
}

Result<int> FloppyMedium::DataFd() {
  if (write_fd_ >= 0) return write_fd_;
  if (read_fd_ >= 0) return read_fd_;
  Result<int> fd = OpenSettled(O_RDONLY | O_DIRECT);
  if (fd) read_fd_ = *fd;
  return fd;
}

// Formatting wants the drive open once, so the one descriptor then does all.
uint8_t FloppyMedium::OpenForWriting() {
  if (write_fd_ >= 0) return platform::kStatusOk;
  const Result<int> opened = OpenSettled(O_RDWR | O_DIRECT);
  if (!opened) {
    return StatusOfError(opened.ErrorNumber(), Transfer::kWrite, false)
        .StatusOr(platform::kStatusNotReady);
  }
  const int fd = *opened;
  // Locked against every other program (the driver counts its own opens, so
  // an exclusive open would refuse this run's as well).
  if (const Result<> locked = kernel_.Exclude(fd); !locked) {
    kernel_.Close(fd);
    if (in_use_) in_use_(path_ + ": " + locked.Reason());
    return platform::kStatusWriteProtected;
  }
  for (int* other : {&control_fd_, &read_fd_}) {
    if (*other >= 0) kernel_.Close(*other);
    *other = -1;
  }
  write_fd_ = fd;
  return platform::kStatusOk;
}

// The driver's geometry is the table's row for the track side: its gaps and
// recording, and cylinders enough to reach the side.
uint8_t FloppyMedium::SetGeometry(Density density, uint8_t sectors, uint8_t cylinder) {
  const platform::DisketteFormat& row =
      platform::FormatOfTrack(platform::OwnRateOf(density, drive_type_), sectors, cylinder);
  const platform::DriveTypeRow& drive = Drive();
  // A diskette stepped twice per cylinder has half the drive's tracks.
  const uint8_t cylinders = density.doubleStep ? static_cast<uint8_t>(drive.tracks / 2)
                                               : std::max(drive.tracks, row.tracks);
  if (geometry_ && geometry_->density == density && geometry_->sectors == sectors &&
      geometry_->cylinders == cylinders) {
    return platform::kStatusOk;
  }
  floppy_struct geometry{};
  geometry.sect = sectors;
  geometry.head = 2;
  geometry.track = cylinders;
  geometry.size = geometry.sect * geometry.head * geometry.track;
  geometry.stretch = density.doubleStep ? FD_STRETCH : 0;
  geometry.gap = platform::GapReadWriteIn(row, drive_type_);
  geometry.fmt_gap = row.gapFormat;
  geometry.rate = static_cast<unsigned char>(RateCode(density) | (row.perpendicular ? FD_PERP : 0));
  geometry.spec1 = row.stepRate;
  if (const Result<> set = Control(FDSETPRM, &geometry); !set) {
    return Failure(set.ErrorNumber(), Transfer::kRead).StatusOr(platform::kStatusNotReady);
  }
  geometry_ = Geometry{density, sectors, cylinders, geometry.gap};
  return platform::kStatusOk;
}

const platform::DriveTypeRow& FloppyMedium::Drive() const {
  const platform::DriveTypeRow* row = platform::DriveTypeOf(drive_type_);
  return row ? *row : *platform::DriveTypeOf(platform::kUsualDriveType);
}

uint8_t FloppyMedium::RateCode(Density density) {
  return platform::ControllerRateCode(density.kbps).value_or(0);
}

std::vector<FloppyMedium::Density> FloppyMedium::Candidates() const {
  if (learned_) return {*learned_};
  const std::span<const Density> densities = platform::DensitiesOf(Drive());
  return {densities.begin(), densities.end()};
}

DriverAnswer FloppyMedium::Failure(int error, Transfer transfer) {
  floppy_drive_struct state{};
  const bool polled = Control(FDPOLLDRVSTAT, &state).Ok();
  if (polled && generation_ &&
      (state.generation != *generation_ || (state.flags & FD_DISK_CHANGED))) {
    removed_ = true;
    return platform::kStatusDisketteRemoved;
  }
  return StatusOfError(error, transfer, polled && (state.flags & FD_DISK_WRITABLE));
}

DriverAnswer FloppyMedium::ReadRun(Density density, uint8_t cylinder, uint8_t head, uint8_t first,
                                   uint8_t count, const uint8_t*, uint8_t* out) {
  const auto last = static_cast<uint8_t>(first + count - 1);
  if (const uint8_t status = SetGeometry(density, last, cylinder); status != platform::kStatusOk) {
    return status;
  }
  const Result<int> fd = DataFd();
  if (!fd) return Failure(fd.ErrorNumber(), Transfer::kRead).StatusOr(platform::kStatusNotReady);
  const size_t bytes = size_t{count} * kSectorBytes;
  const off_t offset = ((off_t{cylinder} * 2 + head) * last + first - 1) * kSectorBytes;
  const Result<size_t> moved = kernel_.Pread(*fd, buffer_.get(), bytes, offset);
  if (!moved) return Failure(moved.ErrorNumber(), Transfer::kRead);
  if (*moved != bytes) return platform::kStatusSectorNotFound;
  if (out) std::memcpy(out, buffer_.get(), bytes);
  return platform::kStatusOk;
}

DriverAnswer FloppyMedium::WriteRun(Density density, uint8_t cylinder, uint8_t head, uint8_t first,
                                    uint8_t count, const uint8_t* in, uint8_t*) {
  const auto last = static_cast<uint8_t>(first + count - 1);
  if (const uint8_t status = SetGeometry(density, last, cylinder); status != platform::kStatusOk) {
    return status;
  }
  const size_t bytes = size_t{count} * kSectorBytes;
  std::memcpy(buffer_.get(), in, bytes);
  const off_t offset = ((off_t{cylinder} * 2 + head) * last + first - 1) * kSectorBytes;
  const Result<size_t> moved = kernel_.Pwrite(write_fd_, buffer_.get(), bytes, offset);
  if (!moved) return Failure(moved.ErrorNumber(), Transfer::kWrite);
  if (*moved != bytes) return platform::kStatusSectorNotFound;
  return platform::kStatusOk;
}

uint8_t FloppyMedium::Reread(Density density, Transfer transfer, uint8_t cylinder, uint8_t head,
                             uint8_t first, uint8_t count, uint8_t* out) {
  std::vector<bool> good;
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t* sector_out = out ? out + size_t{i} * kSectorBytes : nullptr;
    const auto sector = static_cast<uint8_t>(first + i);
    const DriverAnswer answer = ReadRun(density, cylinder, head, sector, 1, nullptr, sector_out);
    // A media error is the sector's own; any other failure the side's.
    if (!answer.IsMediaError() && answer != platform::kStatusOk) return answer.Status();
    good.push_back(answer == platform::kStatusOk);
  }
  uint8_t status = StatusOfSectors(good);
  // Where none of the asked sectors reads, a first sector that does shows
  // the side formatted and the asked ones missing.
  if (status == platform::kStatusAddressMark && first > 1 &&
      ReadRun(density, cylinder, head, 1, 1, nullptr, nullptr) == platform::kStatusOk) {
    status = platform::kStatusSectorNotFound;
  }
  // A write that failed where the sectors can be read found no sector to write.
  if (transfer == Transfer::kWrite && status != platform::kStatusAddressMark) {
    return platform::kStatusSectorNotFound;
  }
  return status;
}

uint8_t FloppyMedium::AtEachDensity(Run run, Transfer transfer, uint8_t cylinder, uint8_t head,
                                    uint8_t first, uint8_t count, const uint8_t* in, uint8_t* out) {
  if (count == 0) return platform::kStatusOk;
  if (first == 0 || first + count - 1 > kMaxSectors) return platform::kStatusSectorNotFound;
  if (const uint8_t status = Ready(); status != platform::kStatusOk) return status;
  if (rescue_) LowerDriverRetries();
  if (transfer == Transfer::kWrite) {
    if (const uint8_t status = OpenForWriting(); status != platform::kStatusOk) return status;
  }
  const std::vector<Density> candidates = Candidates();
  for (Density density : candidates) {
    const DriverAnswer answer = (this->*run)(density, cylinder, head, first, count, in, out);
    if (answer == platform::kStatusOk) learned_ = density;
    if (!answer.IsMediaError()) return answer.Status();
  }
  // The density at which some sector reads tells the most.
  uint8_t status = platform::kStatusAddressMark;
  for (Density density : candidates) {
    status = Reread(density, transfer, cylinder, head, first, count, out);
    if (status != platform::kStatusAddressMark) break;
  }
  return status;
}

void FloppyMedium::LowerDriverRetries() {
  if (saved_max_errors_) return;
  floppy_max_errors limits{};
  if (!Control(FDGETMAXERRS, &limits)) return;
  saved_max_errors_ =
      MaxErrors{limits.abort, limits.read_track, limits.reset, limits.recal, limits.reporting};
  // One try, no resets or recalibrations of its own, and no kernel log line per error.
  floppy_max_errors few{1, 0, limits.reset, limits.recal, 0};
  few.reset = std::min(few.reset, 1u);
  few.recal = std::min(few.recal, 1u);
  (void)Control(FDSETMAXERRS, &few);
}

std::optional<uint8_t> FloppyMedium::RawRead(Density density, uint8_t cylinder, uint8_t head,
                                             uint8_t sector, uint8_t* out, bool& deleted) {
  floppy_raw_cmd raw{};
  raw.flags = FD_RAW_READ | FD_RAW_INTR | FD_RAW_NEED_SEEK;
  raw.data = buffer_.get();
  raw.length = kSectorBytes;
  raw.rate = RateCode(density);
  raw.track = density.doubleStep ? cylinder * 2 : cylinder;
  const uint8_t command[] = {kReadData,  static_cast<uint8_t>(head << 2 | UnitOf(path_)),
                             cylinder,   head,
                             sector,     kSizeCode512,
                             sector,     geometry_ ? geometry_->gap : uint8_t{0},
                             kDataLength};
  std::copy(std::begin(command), std::end(command), raw.cmd);
  raw.cmd_count = sizeof command;
  if (!Control(FDRAWCMD, &raw) || raw.reply_count < 3) return std::nullopt;
  const uint8_t st0 = raw.reply[0], st1 = raw.reply[1], st2 = raw.reply[2];
  deleted = (st2 & kControlMark) != 0;
  // A one-sector command may end at the end of the cylinder with nothing else wrong.
  const bool ended = (st0 & kAbnormal) == 0 || st1 == kEndOfCylinder;
  if (ended && (st2 & kDataError) == 0) {
    if (out) std::memcpy(out, buffer_.get(), kSectorBytes);
    return platform::kStatusOk;
  }
  if ((st1 & kDataError) && (st2 & kDataError)) {
    if (out) std::memcpy(out, buffer_.get(), kSectorBytes);
    return platform::kStatusCrcError;
  }
  // No ID or no marks at all may be this density's fault: the next one is asked.
  if ((st1 & kNoData) && !(st1 & kMissingAddress)) return platform::kStatusSectorNotFound;
  return std::nullopt;
}

uint8_t FloppyMedium::ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                                 bool& deleted) {
  deleted = false;
  LowerDriverRetries();
  const uint8_t status = Read(cylinder, head, sector, 1, out);
  if (status != platform::kStatusAddressMark && status != platform::kStatusSectorNotFound &&
      status != platform::kStatusCrcError) {
    return status;
  }
  for (Density density : Candidates()) {
    if (const std::optional<uint8_t> raw = RawRead(density, cylinder, head, sector, out, deleted)) {
      return *raw;
    }
  }
  return status;
}

uint8_t FloppyMedium::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           uint8_t* out) {
  return AtEachDensity(&FloppyMedium::ReadRun, Transfer::kRead, cylinder, head, first, count,
                       nullptr, out);
}

// A verify reads into the medium's own buffer and keeps nothing.
uint8_t FloppyMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  return AtEachDensity(&FloppyMedium::ReadRun, Transfer::kRead, cylinder, head, first, count,
                       nullptr, nullptr);
}

uint8_t FloppyMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                            const uint8_t* in) {
  return AtEachDensity(&FloppyMedium::WriteRun, Transfer::kWrite, cylinder, head, first, count, in,
                       nullptr);
}

FloppyMedium::Density FloppyMedium::DensityFor(platform::Recording recording,
                                               size_t sectors) const {
  const uint16_t kbps =
      recording.kbps != 0
          ? recording.kbps
          : platform::StandardRecording(drive_type_, static_cast<uint8_t>(sectors)).kbps;
  const std::span<const Density> densities = platform::DensitiesOf(Drive());
  for (const Density& density : densities) {
    if (density.kbps == kbps) return density;
  }
  // A rate the drive does not run: past its fastest it cannot record it at
  // all; below, it records as slowly as it can.
  if (kbps > Drive().topRateKbps) return {kbps, false};
  return *std::min_element(densities.begin(), densities.end(),
                           [](const Density& a, const Density& b) { return a.kbps < b.kbps; });
}

// The driver lays out sectors 1 to N of the side itself, 512 bytes each.
uint8_t FloppyMedium::Format(uint8_t cylinder, uint8_t head,
                             std::span<const platform::AddressField> fields, uint8_t fill,
                             platform::Recording recording) {
  if (fields.empty() || fields.size() > kMaxSectors || !recording.mfm) {
    return platform::kStatusInvalidCommand;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const platform::AddressField& field = fields[i];
    if (field.cylinder != cylinder || field.head != head || field.sector != i + 1 ||
        field.sizeCode != 2) {
      return platform::kStatusInvalidCommand;
    }
  }
  const auto sectors = static_cast<uint8_t>(fields.size());
  const Density density = DensityFor(recording, sectors);
  // A recording faster than the drive's fastest cannot be laid down.
  if (density.kbps > Drive().topRateKbps) return platform::kStatusBadMediaType;
  if (const uint8_t status = Ready(); status != platform::kStatusOk) return status;
  if (const uint8_t status = OpenForWriting(); status != platform::kStatusOk) return status;
  if (const uint8_t status = SetGeometry(density, sectors, cylinder);
      status != platform::kStatusOk) {
    return status;
  }
  format_descr track{0, head, cylinder};
  for (unsigned long request : {0UL + FDFMTBEG, 0UL + FDFMTTRK, 0UL + FDFMTEND}) {
    const Result<> done = kernel_.Ioctl(write_fd_, request, request == FDFMTTRK ? &track : nullptr);
    if (!done) {
      return Failure(done.ErrorNumber(), Transfer::kFormat).StatusOr(platform::kStatusBadMediaType);
    }
  }
  learned_ = density;
  if (fill == kDriverFill) return platform::kStatusOk;
  const std::vector<uint8_t> filled(size_t{sectors} * kSectorBytes, fill);
  // A media error while filling the new sectors: they cannot be found again.
  return WriteRun(density, cylinder, head, 1, sectors, filled.data(), nullptr)
      .StatusOr(platform::kStatusSectorNotFound);
}

platform::Recording FloppyMedium::TrackRecording(uint8_t, uint8_t) const {
  return learned_ ? platform::Recording{learned_->kbps, true} : platform::Recording{};
}

void FloppyMedium::Flush() {
  if (write_fd_ < 0) return;
  // A flush that fails leaves the diskette short of what the program wrote.
  if (const Result<> synced = kernel_.Fsync(write_fd_); !synced && unsaved_) {
    unsaved_(path_ + ": not saved: " + synced.Reason());
  }
}

}  // namespace mirrox::host
