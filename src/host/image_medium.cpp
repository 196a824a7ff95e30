/*
 * Keeps a diskette as a raw image file: its sectors lie one after another by cylinder, head and
 * number, with no header. The size alone gives the layout of an existing image; for a new one
 * Format builds the layout up as tracks arrive, beginning with cylinder 0, head 0. Read and Write
 * ask Reach how many of the wanted sectors exist and Offset where they lie. The file is opened for
 * writing at the first write or format, and Flush syncs it when it has changed.
 */
#include "host/image_medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace mirrox::host {

namespace {

struct SizeRow {
  uint64_t bytes;
  ImageGeometry geometry;
};

// Each size is cylinders x heads x sectors x 512, as in 80 x 2 x 9 x 512 = 737280. No two rows
// share a size, so a size names one layout.
constexpr std::array<SizeRow, 7> kSizes = {{
    {163840, {40, 1, 8}},
    {184320, {40, 1, 9}},
    {327680, {40, 2, 8}},
    {368640, {40, 2, 9}},
    {737280, {80, 2, 9}},
    {1228800, {80, 2, 15}},
    {1474560, {80, 2, 18}},
}};

constexpr uint8_t kMaxSectorsPerTrack = 36;

bool FullPread(int fd, uint8_t* out, size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, out, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // past the end of a file still being laid out: blank sectors
      std::memset(out, 0, bytes);
      return true;
    }
    out += n;
    offset += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool FullPwrite(int fd, const uint8_t* in, size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, in, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, as a write that makes no progress would keep the loop going.
    if (n <= 0) return false;
    in += n;
    offset += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ImageGeometry> GeometryOfSize(uint64_t bytes) {
  for (const SizeRow& row : kSizes) {
    if (row.bytes == bytes) return row.geometry;
  }
  return std::nullopt;
}

// Gives the reason the path cannot be mounted, or an empty string. A missing file passes when its
// directory exists, and an empty file passes as a blank diskette.
std::string ImageMedium::Check(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::strerror(errno);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    // A bare file name has an empty parent, which stands for the current directory.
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

// A missing file, or one whose size is not in the table, leaves no track side marked as formatted,
// so transfers end with the address mark status until Format has run.
ImageMedium::ImageMedium(std::string path) : path_(std::move(path)) {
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
  // Must come before the closes, as the sync needs `write_fd_` open.
  Flush();
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

bool ImageMedium::WriteProtected() const {
  // A descriptor already open for writing keeps working even if the file's permission bits change.
  if (write_fd_ >= 0) return false;
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    return ::access(parent.empty() ? "." : parent.c_str(), W_OK) != 0;
  }
  // No owner write bit is the write-protect tab, also for root.
  if (!(info.st_mode & S_IWUSR)) return true;
  return ::access(path_.c_str(), W_OK) != 0;
}

bool ImageMedium::OpenForWriting() {
  if (write_fd_ >= 0) return true;
  // Opened for reading as well, since ReadDescriptor uses this descriptor from now on.
  write_fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return write_fd_ >= 0;
}

int ImageMedium::ReadDescriptor() {
  if (write_fd_ >= 0) return write_fd_;
  if (read_fd_ < 0) read_fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  return read_fd_;
}

// With 2 heads and 18 sectors, cylinder 1, head 0, sector 1 gives (1 x 2 + 0) x 18 + 0 = 36, so
// byte 18432. After a fresh start the head count is unknown while just the first track side
// exists; the 1 used then does no harm, as that side begins at 0 either way.
int64_t ImageMedium::Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  const int64_t heads = heads_known_ ? layout_.heads : 1;
  return ((int64_t{cylinder} * heads + head) * layout_.sectorsPerTrack + (sector - 1)) *
         platform::kSectorBytes;
}

// Can report an error and still leave sectors to move: sector 17 with a count of 4 on an 18-sector
// track gives `reachable` 2 and sector not found. Callers move those two, then return the status.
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
  const int fd = ReadDescriptor();
  if (fd < 0 || !FullPread(fd, out, size_t{reachable} * platform::kSectorBytes,
                           Offset(cylinder, head, first))) {
    return platform::kStatusNotReady;
  }
  return status;
}

// A read whose bytes are dropped, so it gives the status that Read would.
uint8_t ImageMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  std::vector<uint8_t> scratch(size_t{count} * platform::kSectorBytes);
  return Read(cylinder, head, first, count, scratch.data());
}

uint8_t ImageMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           const uint8_t* in) {
  uint8_t reachable = 0;
  const uint8_t status = Reach(cylinder, head, first, count, reachable);
  if (reachable == 0) return status;
  if (!OpenForWriting()) return platform::kStatusWriteProtected;
  if (!FullPwrite(write_fd_, in, size_t{reachable} * platform::kSectorBytes,
                  Offset(cylinder, head, first))) {
    return platform::kStatusNotReady;
  }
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
  // The first track side starts a new diskette: the old content is cut off and no other side
  // counts as formatted any longer.
  if (cylinder == 0 && head == 0) {
    layout_ = {1, 1, sectors};
    heads_known_ = false;
    formatted_.clear();
    if (::ftruncate(write_fd_, 0) != 0) return platform::kStatusNotReady;
  } else if (sectors != layout_.sectorsPerTrack) {
    return platform::kStatusAddressMark;
  } else if (!heads_known_) {
    // The second side formatted settles the head count: still on cylinder 0 it must be another
    // head, so there are two; on a later cylinder there is one.
    layout_.heads = cylinder == 0 ? 2 : 1;
    heads_known_ = true;
  }
  // With one head, head 1 of a cylinder would land on the place of the next cylinder.
  if (heads_known_ && head >= layout_.heads) return platform::kStatusSectorNotFound;
  layout_.cylinders = std::max<uint8_t>(layout_.cylinders, static_cast<uint8_t>(cylinder + 1));
  const std::vector<uint8_t> blank(size_t{sectors} * platform::kSectorBytes, fill);
  if (!FullPwrite(write_fd_, blank.data(), blank.size(), Offset(cylinder, head, 1))) {
    return platform::kStatusNotReady;
  }
  // Entered once the fill bytes are written, since Reach lets transfers through on the strength of
  // this entry.
  formatted_.insert({cylinder, head});
  dirty_ = true;
  return platform::kStatusOk;
}

void ImageMedium::Flush() {
  if (write_fd_ >= 0 && dirty_) {
    ::fsync(write_fd_);
    dirty_ = false;
  }
}

}  // namespace mirrox::host
