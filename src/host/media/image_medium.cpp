#include "host/media/image_medium.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/archives/archive_formats.h"
#include "host/files/file_io.h"
#include "host/files/file_locks.h"
#include "host/files/replace_file.h"
#include "platform/formats.h"

namespace mirrox::host {

std::optional<ImageGeometry> GeometryOfSize(uint64_t bytes) {
  const platform::DisketteFormat* format = platform::FormatOfBytes(bytes);
  if (!format) return std::nullopt;
  return ImageGeometry{format->tracks, format->heads, format->sectorsPerTrack};
}

Result<> ImageMedium::Check(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return FailureOfErrno(errno);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
      return Failure{"no such directory"};
    }
    return {};
  }
  if (S_ISCHR(info.st_mode)) return Failure{"a character device is not a diskette drive"};
  if (!S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  if (info.st_size != 0 && !GeometryOfSize(static_cast<uint64_t>(info.st_size))) {
    return Failure{std::to_string(info.st_size) +
                   " bytes is not the size of a diskette image, nor is it an " +
                   archives::FormatsRead() + " file"};
  }
  if (info.st_size != 0 && ::access(path.c_str(), R_OK) != 0) return FailureOfErrno(errno);
  return {};
}

ImageMedium::FileState ImageMedium::StateOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_nlink, info.st_mtim, info.st_ctim};
}

// A symbolic link stands for the file it names, made there if missing. The
// file is held open from here on: what is read is the file that went in,
// wherever its name leads later.
ImageMedium::ImageMedium(std::string path, Diagnostics report, HostErrorEnd host_error)
    : path_(std::move(path)),
      place_(path_),
      report_(std::move(report)),
      host_error_(std::move(host_error)) {
  struct stat info {};
  if (const Result<int> fd = place_.Open(O_RDONLY)) {
    read_fd_ = *fd;
    if (::fstat(read_fd_, &info) != 0) return;
  } else if (!place_.Stat(info, true)) {
    return;
  }
  inserted_ = StateOf(info);
  if (auto geometry = GeometryOfSize(static_cast<uint64_t>(info.st_size))) {
    layout_ = *geometry;
    const platform::DisketteFormat& row =
        platform::FormatOfShape(geometry->cylinders, geometry->sectorsPerTrack);
    recording_ = {row.dataRateKbps, true, platform::OwnDriveOf(row).rpm};
    for (uint8_t c = 0; c < layout_.cylinders; ++c) {
      for (uint8_t h = 0; h < layout_.heads; ++h) formatted_.set(Side(c, h));
    }
  }
}

ImageMedium::~ImageMedium() {
  Flush();
  if (read_fd_ >= 0) (void)CloseFile(read_fd_);
  if (write_fd_ >= 0) (void)CloseFile(write_fd_);
}

WriteProtection FileWriteProtection(const std::string& path, bool replaced_whole) {
  using State = WriteProtection::State;
  const Result<std::string> target = FollowLinks(path);
  if (!target) return WriteProtection::CannotWrite(target.Reason());
  const std::string directory = std::filesystem::path(*target).parent_path().empty()
                                    ? std::string(".")
                                    : std::filesystem::path(*target).parent_path().string();
  struct stat info {};
  if (::stat(target->c_str(), &info) != 0) {
    if (::access(directory.c_str(), W_OK) != 0) {
      return WriteProtection::CannotWrite(std::strerror(errno));
    }
    return {};
  }
  // No owner write bit is the write-protect tab, also for root.
  if (!(info.st_mode & S_IWUSR)) return {State::kTab, ""};
  if (const Result<> replaceable = CheckReplaceable(*target); !replaceable) {
    return WriteProtection::CannotWrite(replaceable.Reason());
  }
  if (::access(target->c_str(), W_OK) != 0)
    return WriteProtection::CannotWrite(std::strerror(errno));
  if (replaced_whole && ::access(directory.c_str(), W_OK) != 0) {
    return WriteProtection::CannotWrite(std::string(std::strerror(errno)) + " (its directory)");
  }
  return {};
}

bool ImageMedium::WriteProtected() const {
  if (write_fd_ >= 0) return false;
  const WriteProtection protection = FileWriteProtection(path_, false);
  if (!protection.why.empty()) Report(protection.why, false);
  return protection.Protected();
}

bool ImageMedium::OpenForWriting() {
  if (write_fd_ >= 0) return true;
  // A file missing at insertion is made here, and only if it still is missing.
  const int create = inserted_ ? 0 : O_CREAT | O_EXCL;
  const Result<int> fd = place_.Open(O_RDWR | create, 0644);
  if (!fd) {
    if (errno == EEXIST) {
      Refuse("another program made the file since it went in");
    } else if (errno != EACCES && errno != EROFS && errno != EPERM) {
      Report(fd.Reason(), false);
    }
    return false;
  }
  // A file made here is removed again when it cannot be taken.
  const auto give_up = [&](const std::string& reason) {
    struct stat made {};
    if (!inserted_ && ::fstat(*fd, &made) == 0) (void)place_.RemoveIf(made);
    (void)CloseFile(*fd);
    Refuse(reason);
    return false;
  };
  if (const Result<> writable = Writable(*fd); !writable) {
    return give_up(writable.Reason() + "; nothing is written");
  }
  // Nothing is written while another program holds the file.
  if (const Result<> locked = FileLocks::Run().Exclude(*fd); !locked) {
    return give_up(locked.Reason());
  }
  write_fd_ = *fd;
  created_ = !inserted_;
  return true;
}

Result<> ImageMedium::Writable(int fd) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FailureOfErrno(errno);
  if (Result<> ours = FileLocks::Run().MayWrite(path_, info); !ours) return ours;
  if (inserted_ && (info.st_dev != inserted_->device || info.st_ino != inserted_->inode)) {
    return Failure{"its name no longer leads to the file that went in"};
  }
  return {};
}

Result<> ImageMedium::Changed(int fd) const {
  if (!inserted_ || write_fd_ >= 0 || read_ended_) return {};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FailureOfErrno(errno);
  const FileState now = StateOf(info);
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (now.device != inserted_->device || now.inode != inserted_->inode) {
    return Failure{"another file took its name while it was read"};
  }
  if (now.bytes != inserted_->bytes) {
    return Failure{"its size changed while it was read, from " + std::to_string(inserted_->bytes) +
                   " to " + std::to_string(now.bytes) + " bytes"};
  }
  // The time of change too, which a write whose modification time was put
  // back (touch -r) still moves; but not where the file lost or gained a
  // name, which moves it as well and leaves what is read as it was.
  if (!same_time(now.modified, inserted_->modified) ||
      (now.links == inserted_->links && !same_time(now.changed, inserted_->changed))) {
    return Failure{"it was changed while it was read"};
  }
  return {};
}

uint8_t ImageMedium::Failed(uint8_t status, const std::string& reason) {
  Report(reason, false);
  return status;
}

void ImageMedium::Refuse(const std::string& reason) {
  if (host_error_) {
    host_error_(path_ + ": " + reason);
  } else {
    Report(reason, false);
  }
}

void ImageMedium::Report(const std::string& reason, bool unsaved) const {
  // The retries of one failure say it once.
  if (reason == last_report_) return;
  last_report_ = reason;
  if (report_) report_(path_ + ": " + reason, unsaved);
}

int ImageMedium::ReadDescriptor() {
  if (write_fd_ >= 0) return write_fd_;
  if (read_fd_ < 0) {
    const Result<int> fd = place_.Open(O_RDONLY);
    read_fd_ = fd ? *fd : -1;
  }
  return read_fd_;
}

int64_t ImageMedium::Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  const int64_t heads = heads_known_ ? layout_.heads : 1;
  return ((int64_t{cylinder} * heads + head) * layout_.sectorsPerTrack + (sector - 1)) *
         platform::kSectorBytes;
}

uint8_t ImageMedium::Reach(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           uint8_t& reachable) const {
  reachable = 0;
  if (!formatted_.test(Side(cylinder, head))) return platform::kStatusAddressMark;
  if (first < 1 || first > layout_.sectorsPerTrack) return platform::kStatusSectorNotFound;
  reachable = static_cast<uint8_t>(std::min<int>(count, layout_.sectorsPerTrack - first + 1));
  return reachable < count ? platform::kStatusSectorNotFound : platform::kStatusOk;
}

uint8_t ImageMedium::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                          uint8_t* out) {
  uint8_t reachable = 0;
  const uint8_t status = Reach(cylinder, head, first, count, reachable);
  if (reachable == 0) return status;
  if (auto pending = pending_fill_.find({cylinder, head}); pending != pending_fill_.end()) {
    std::memset(out, pending->second, size_t{reachable} * platform::kSectorBytes);
    return status;
  }
  const size_t bytes = size_t{reachable} * platform::kSectorBytes;
  const int64_t offset = Offset(cylinder, head, first);
  const Result<bool> gathered = ReadGathered(out, bytes, offset);
  const Result<> read = !gathered   ? gathered.Failed()
                        : *gathered ? Result<>{}
                                    : ReadAhead(out, bytes, offset);
  // Data the host cannot read is what a controller calls a bad CRC.
  if (!read) return Failed(platform::kStatusCrcError, read.Reason());
  return status;
}

Result<bool> ImageMedium::ReadGathered(uint8_t* out, size_t bytes, int64_t offset) {
  if (gather_.empty()) return false;
  if (offset >= gather_offset_ && offset + static_cast<int64_t>(bytes) <=
                                      gather_offset_ + static_cast<int64_t>(gather_.size())) {
    std::memcpy(out, gather_.data() + (offset - gather_offset_), bytes);
    return true;
  }
  if (const Result<> drained = Drain(); !drained) return drained.Failed();
  return false;
}

Result<> ImageMedium::ReadAhead(uint8_t* out, size_t bytes, int64_t offset) {
  const auto in_window = [&] {
    return ahead_offset_ >= 0 && offset >= ahead_offset_ &&
           offset + static_cast<int64_t>(bytes) <=
               ahead_offset_ + static_cast<int64_t>(ahead_.size());
  };
  if (!in_window()) {
    const int fd = ReadDescriptor();
    if (fd < 0) return FailureOfErrno(errno);
    // A copy reads the diskette in order: the next track sides come with this one.
    ahead_.resize(std::max(bytes, kReadAheadBytes));
    ahead_offset_ = -1;
    const Result<size_t> read = ReadAt(fd, ahead_, offset);
    if (!read) return read.Failed();
    // A source that another program changes would be copied half old, half
    // new. Looked at after the read, what the window holds was read from the
    // file as it went in: a change before or during the read shows here, one
    // after it at the next window's read, and a copy that ends before then
    // holds the file as it was.
    if (Result<> same = Changed(fd); !same) return same;
    // Past the end of a file still being laid out: blank sectors. Of any
    // other file the sectors asked for are all there, or none is read.
    if (*read < bytes && !laid_out_) {
      return Failure{"the file ends at byte " +
                     std::to_string(offset + static_cast<int64_t>(*read))};
    }
    std::fill(ahead_.begin() + static_cast<std::ptrdiff_t>(*read), ahead_.end(), uint8_t{0});
    ahead_offset_ = offset;
  }
  std::memcpy(out, ahead_.data() + (offset - ahead_offset_), bytes);
  return {};
}

uint8_t ImageMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  // The host verifies a track by reading it; a fill not yet written needs no reading.
  scratch_.resize(size_t{platform::kMaxSectorsPerTrack} * platform::kSectorBytes);
  return Read(cylinder, head, first, count, scratch_.data());
}

uint8_t ImageMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           const uint8_t* in) {
  uint8_t reachable = 0;
  const uint8_t status = Reach(cylinder, head, first, count, reachable);
  if (reachable == 0) return status;
  if (!OpenForWriting()) return platform::kStatusWriteProtected;
  // A track formatted and then written whole takes its data only; written in
  // part, its fill goes down first.
  if (auto pending = pending_fill_.find({cylinder, head}); pending != pending_fill_.end()) {
    if (first != 1 || reachable != layout_.sectorsPerTrack) {
      if (const uint8_t failed = WriteFill(cylinder, head, pending->second)) return failed;
    }
    pending_fill_.erase({cylinder, head});
  }
  ahead_offset_ = -1;
  if (room_ == Room::kNotAsked) Reserve();
  // A write the host cannot complete is what a controller calls its own failure.
  const Result<> written =
      WriteGathered(in, size_t{reachable} * platform::kSectorBytes, Offset(cylinder, head, first));
  if (!written) return Failed(platform::kStatusControllerFailure, written.Reason());
  dirty_ = true;
  return status;
}

void ImageMedium::Reserve() {
  int64_t whole =
      int64_t{layout_.cylinders} * layout_.heads * layout_.sectorsPerTrack * platform::kSectorBytes;
  if (layout_growing_) {
    whole = 0;
    for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
      if (format.sectorsPerTrack == layout_.sectorsPerTrack) {
        whole = std::max<int64_t>(whole, format.Bytes());
      }
    }
  }
  struct rlimit limit {};
  const bool cut_short =
      ::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(whole));
  const auto reserve = [&] {
    return Retried([&] { return ::fallocate(write_fd_, FALLOC_FL_KEEP_SIZE, 0, whole); }) == 0;
  };
  room_ = Room::kRefused;
  reserved_bytes_ = 0;
  if (whole == 0 || cut_short || !reserve()) return;
  room_ = Room::kReserved;
  reserved_bytes_ = whole;
  gather_.reserve(kGatherBytes + size_t{platform::kMaxSectorsPerTrack} * platform::kSectorBytes);
}

Result<> ImageMedium::WriteGathered(const uint8_t* in, size_t bytes, int64_t offset) {
  const bool reserved = offset + static_cast<int64_t>(bytes) <= reserved_bytes_;
  if (!gather_.empty() &&
      (!reserved || offset != gather_offset_ + static_cast<int64_t>(gather_.size()))) {
    if (Result<> drained = Drain(); !drained) return drained;
  }
  if (!reserved) return WriteAt(write_fd_, {in, bytes}, offset);
  if (gather_.empty()) gather_offset_ = offset;
  gather_.insert(gather_.end(), in, in + bytes);
  return gather_.size() >= kGatherBytes ? Drain() : Result<>{};
}

Result<> ImageMedium::Drain() {
  if (gather_.empty()) return {};
  // A block that did not reach the file stays, so the controller's retry of
  // the failed write writes all of it again.
  Result<> written = WriteAt(write_fd_, gather_, gather_offset_);
  if (written) gather_.clear();
  return written;
}

uint8_t ImageMedium::Format(uint8_t cylinder, uint8_t head,
                            std::span<const platform::AddressField> fields, uint8_t fill,
                            platform::Recording recording) {
  // Only the layouts of whole 512-byte sectors numbered 1, 2, 3, ... are kept.
  if (fields.empty() || fields.size() > platform::kMaxSectorsPerTrack)
    return platform::kStatusAddressMark;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].sector != i + 1 || fields[i].sizeCode != 2) return platform::kStatusAddressMark;
  }
  if (!OpenForWriting()) return platform::kStatusWriteProtected;
  const auto sectors = static_cast<uint8_t>(fields.size());
  if (cylinder == 0 && head == 0) {
    laid_out_ = true;
    layout_ = {1, 1, sectors};
    recording_ = recording;
    heads_known_ = false;
    formatted_.reset();
    pending_fill_.clear();
    ahead_offset_ = -1;
    // What was gathered belongs to the old layout, and the room goes with it.
    gather_.clear();
    room_ = Room::kNotAsked;
    reserved_bytes_ = 0;
    layout_growing_ = true;
    if (Retried([&] { return ::ftruncate(write_fd_, 0); }) != 0) {
      return Failed(platform::kStatusControllerFailure, std::strerror(errno));
    }
  } else if (sectors != layout_.sectorsPerTrack) {
    return platform::kStatusAddressMark;
  } else if (!heads_known_) {
    layout_.heads = cylinder == 0 ? 2 : 1;
    heads_known_ = true;
  }
  if (heads_known_ && head >= layout_.heads) return platform::kStatusSectorNotFound;
  layout_.cylinders = std::max<uint8_t>(layout_.cylinders, static_cast<uint8_t>(cylinder + 1));
  // The fill bytes reach the file only if no write of the whole track comes first.
  formatted_.set(Side(cylinder, head));
  pending_fill_[{cylinder, head}] = fill;
  dirty_ = true;
  return platform::kStatusOk;
}

uint8_t ImageMedium::WriteFill(uint8_t cylinder, uint8_t head, uint8_t fill) {
  ahead_offset_ = -1;
  if (const Result<> drained = Drain(); !drained) {
    return Failed(platform::kStatusControllerFailure, drained.Reason());
  }
  scratch_.assign(size_t{layout_.sectorsPerTrack} * platform::kSectorBytes, fill);
  const Result<> written = WriteAt(write_fd_, scratch_, Offset(cylinder, head, 1));
  if (!written) return Failed(platform::kStatusControllerFailure, written.Reason());
  return platform::kStatusOk;
}

platform::Recording ImageMedium::TrackRecording(uint8_t cylinder, uint8_t head) const {
  if (!formatted_.test(Side(cylinder, head))) return {};
  return recording_;
}

// A copy that did not finish is never taken for one: a file this run made is
// removed (if it is still the one it made), one it overwrote is named.
void ImageMedium::Unfinished() {
  copying_ = false;
  if (write_fd_ < 0) return;
  if (created_) {
    struct stat ours {};
    if (::fstat(write_fd_, &ours) == 0 && place_.RemoveIf(ours)) {
      pending_fill_.clear();
      gather_.clear();
      dirty_ = false;
      Report("removed, it was not finished", false);
      return;
    }
  }
  Report("left incomplete", false);
}

void ImageMedium::Flush() {
  if (copying_) Unfinished();
  if (const Result<> drained = Drain(); !drained) Report("not saved: " + drained.Reason(), true);
  for (const auto& [side, fill] : pending_fill_) {
    if (WriteFill(side.first, side.second, fill) != platform::kStatusOk) {
      Report("not saved: the formatted tracks could not be written", true);
      break;
    }
  }
  pending_fill_.clear();
  ReleaseSpareRoom();
  if (write_fd_ >= 0 && dirty_) {
    if (const Result<> synced = SyncFile(write_fd_); !synced) {
      Report("not saved: " + synced.Reason(), true);
    }
    dirty_ = false;
  }
}

void ImageMedium::ReleaseSpareRoom() {
  // Room reserved for a larger image than the new layout became is given back.
  if (reserved_bytes_ == 0 || !layout_growing_) return;
  struct stat info {};
  if (::fstat(write_fd_, &info) == 0 && info.st_size < reserved_bytes_) {
    if (Retried([&] { return ::ftruncate(write_fd_, info.st_size); }) != 0) {
      Report(std::strerror(errno), false);
    }
  }
  reserved_bytes_ = 0;
  room_ = Room::kNotAsked;
}

}  // namespace mirrox::host
