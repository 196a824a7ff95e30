#include "host/media/image_medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/files/file_io.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace {

constexpr uint8_t kMaxSectorsPerTrack = 36;

}  // namespace

std::optional<ImageGeometry> GeometryOfSize(uint64_t bytes) {
  const platform::DisketteFormat* format = platform::FormatOfBytes(bytes);
  if (!format) return std::nullopt;
  return ImageGeometry{format->tracks, format->heads, format->sectorsPerTrack};
}

std::string ImageMedium::Check(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::strerror(errno);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
      return "no such directory";
    }
    return "";
  }
  if (S_ISCHR(info.st_mode)) return "a character device is not a diskette drive";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_size != 0 && !GeometryOfSize(static_cast<uint64_t>(info.st_size))) {
    return std::to_string(info.st_size) + " bytes is not the size of a diskette image";
  }
  if (info.st_size != 0 && ::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

ImageMedium::ImageMedium(std::string path, Diagnostics report)
    : path_(std::move(path)), report_(std::move(report)) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return;
  if (auto geometry = GeometryOfSize(static_cast<uint64_t>(info.st_size))) {
    layout_ = *geometry;
    for (uint8_t c = 0; c < layout_.cylinders; ++c) {
      for (uint8_t h = 0; h < layout_.heads; ++h) formatted_.insert({c, h});
    }
  }
}

ImageMedium::~ImageMedium() {
  Flush();
  if (read_fd_ >= 0) (void)CloseFile(read_fd_);
  if (write_fd_ >= 0) (void)CloseFile(write_fd_);
}

bool FileWriteProtected(const std::string& path, bool replaced_whole) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const char* directory = parent.empty() ? "." : parent.c_str();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ::access(directory, W_OK) != 0;
  // No owner write bit is the write-protect tab, also for root.
  if (!(info.st_mode & S_IWUSR)) return true;
  return ::access(path.c_str(), W_OK) != 0 || (replaced_whole && ::access(directory, W_OK) != 0);
}

bool ImageMedium::WriteProtected() const {
  return write_fd_ < 0 && FileWriteProtected(path_, false);
}

bool ImageMedium::OpenForWriting() {
  if (write_fd_ >= 0) return true;
  const Result<int> fd = OpenFile(path_, O_RDWR | O_CREAT, 0644);
  if (!fd) {
    if (errno != EACCES && errno != EROFS && errno != EPERM) Report(fd.Reason(), false);
    return false;
  }
  write_fd_ = *fd;
  return true;
}

uint8_t ImageMedium::Failed(uint8_t status, const std::string& reason) {
  Report(reason, false);
  return status;
}

void ImageMedium::Report(const std::string& reason, bool unsaved) {
  // The retries of one failure say it once.
  if (reason == last_report_) return;
  last_report_ = reason;
  if (report_) report_(path_ + ": " + reason, unsaved);
}

int ImageMedium::ReadDescriptor() {
  if (write_fd_ >= 0) return write_fd_;
  if (read_fd_ < 0) {
    const Result<int> fd = OpenFile(path_, O_RDONLY);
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
  if (!formatted_.count({cylinder, head})) return platform::kStatusAddressMark;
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
  const std::string failure =
      ReadAhead(out, size_t{reachable} * platform::kSectorBytes, Offset(cylinder, head, first));
  // Data the host cannot read is what a controller calls a bad CRC.
  if (!failure.empty()) return Failed(platform::kStatusCrcError, failure);
  return status;
}

std::string ImageMedium::ReadAhead(uint8_t* out, size_t bytes, int64_t offset) {
  const auto in_window = [&] {
    return ahead_offset_ >= 0 && offset >= ahead_offset_ &&
           offset + static_cast<int64_t>(bytes) <=
               ahead_offset_ + static_cast<int64_t>(ahead_.size());
  };
  if (!in_window()) {
    // A copy reads the diskette in order: the next track sides come with this one.
    const int fd = ReadDescriptor();
    if (fd < 0) return std::strerror(errno);
    ahead_.resize(std::max(bytes, kReadAheadBytes));
    ahead_offset_ = -1;
    const Result<size_t> read = ReadAt(fd, ahead_, offset);
    if (!read) return read.Reason();
    // Past the end of a file still being laid out: blank sectors.
    std::fill(ahead_.begin() + static_cast<std::ptrdiff_t>(*read), ahead_.end(), uint8_t{0});
    ahead_offset_ = offset;
  }
  std::memcpy(out, ahead_.data() + (offset - ahead_offset_), bytes);
  return "";
}

uint8_t ImageMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  // The host verifies a track by reading it; a fill not yet written needs no reading.
  scratch_.resize(size_t{kMaxSectorsPerTrack} * platform::kSectorBytes);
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
  // A write the host cannot complete is what a controller calls its own failure.
  const Result<> written = WriteAt(write_fd_, {in, size_t{reachable} * platform::kSectorBytes},
                                   Offset(cylinder, head, first));
  if (!written) return Failed(platform::kStatusControllerFailure, written.Reason());
  dirty_ = true;
  return status;
}

uint8_t ImageMedium::Format(uint8_t cylinder, uint8_t head,
                            std::span<const platform::AddressField> fields, uint8_t fill,
                            platform::Recording) {
  // Only the layouts of whole 512-byte sectors numbered 1, 2, 3, ... are kept.
  if (fields.empty() || fields.size() > kMaxSectorsPerTrack) return platform::kStatusAddressMark;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].sector != i + 1 || fields[i].sizeCode != 2) return platform::kStatusAddressMark;
  }
  if (!OpenForWriting()) return platform::kStatusWriteProtected;
  const auto sectors = static_cast<uint8_t>(fields.size());
  if (cylinder == 0 && head == 0) {
    layout_ = {1, 1, sectors};
    heads_known_ = false;
    formatted_.clear();
    pending_fill_.clear();
    ahead_offset_ = -1;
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
  formatted_.insert({cylinder, head});
  pending_fill_[{cylinder, head}] = fill;
  dirty_ = true;
  return platform::kStatusOk;
}

uint8_t ImageMedium::WriteFill(uint8_t cylinder, uint8_t head, uint8_t fill) {
  ahead_offset_ = -1;
  scratch_.assign(size_t{layout_.sectorsPerTrack} * platform::kSectorBytes, fill);
  const Result<> written = WriteAt(write_fd_, scratch_, Offset(cylinder, head, 1));
  if (!written) return Failed(platform::kStatusControllerFailure, written.Reason());
  return platform::kStatusOk;
}

platform::Recording ImageMedium::TrackRecording(uint8_t cylinder, uint8_t head) const {
  if (!formatted_.count({cylinder, head})) return {};
  return {static_cast<uint16_t>(layout_.sectorsPerTrack > 9 ? 500 : 250), true};
}

void ImageMedium::Flush() {
  for (const auto& [side, fill] : pending_fill_) {
    if (WriteFill(side.first, side.second, fill) != platform::kStatusOk) {
      Report("not saved: the formatted tracks could not be written", true);
      break;
    }
  }
  pending_fill_.clear();
  if (write_fd_ >= 0 && dirty_) {
    if (const Result<> synced = SyncFile(write_fd_); !synced) {
      Report("not saved: " + synced.Reason(), true);
    }
    dirty_ = false;
  }
}

}  // namespace mirrox::host
