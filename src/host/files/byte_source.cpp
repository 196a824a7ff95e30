#include "host/files/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "host/files/byte_reader.h"
#include "host/files/file_io.h"

namespace mirrox::host {

namespace {

Failure EndsEarly(uint64_t offset, size_t bytes) {
  return Failure{"the file ends before the " + std::to_string(bytes) + " bytes " +
                 AtByte(static_cast<size_t>(offset))};
}

}  // namespace

Result<> SpanSource::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (!Holds(offset, out.size())) return EndsEarly(offset, out.size());
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return {};
}

Result<FileSource> FileSource::Open(const std::string& path) {
  const Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return fd.Failed();
  return Of(*fd);
}

Result<FileSource> FileSource::OfOpened(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return FailureOfErrno(errno);
  return Of(own);
}

Result<FileSource> FileSource::Of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    (void)CloseFile(fd);
    return FailureOfErrno(error);
  }
  if (!S_ISREG(info.st_mode)) {
    (void)CloseFile(fd);
    return Failure{"not a regular file"};
  }
  return FileSource(fd, static_cast<uint64_t>(info.st_size));
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)CloseFile(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileSource::~FileSource() {
  if (fd_ >= 0) (void)CloseFile(fd_);
}

Result<> FileSource::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (!Holds(offset, out.size())) return EndsEarly(offset, out.size());
  const Result<size_t> read = ReadAt(fd_, out, static_cast<off_t>(offset));
  if (!read) return read.Failed();
  if (*read < out.size()) return EndsEarly(offset, out.size());
  return {};
}

}  // namespace mirrox::host
