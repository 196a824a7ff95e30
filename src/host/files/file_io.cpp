#include "host/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mirrox::host {

Result<int> OpenFile(const std::string& path, int flags, mode_t mode) {
  const int fd = Retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return FailureOfErrno(errno);
  return fd;
}

Result<> CloseFile(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return FailureOfErrno(errno);
  return {};
}

Result<> SyncFile(int fd) {
  if (Retried([&] { return ::fsync(fd); }) != 0) return FailureOfErrno(errno);
  return {};
}

Result<size_t> ReadAt(int fd, std::span<uint8_t> out, off_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = Retried([&] {
      return ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) return FailureOfErrno(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<> WriteAt(int fd, std::span<const uint8_t> in, off_t offset) {
  size_t done = 0;
  while (done < in.size()) {
    const ssize_t n = Retried([&] {
      return ::pwrite(fd, in.data() + done, in.size() - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) return FailureOfErrno(errno);
    // A write that moves nothing would move nothing again.
    if (n == 0) return FailureOfErrno(ENOSPC);
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<> WriteAll(int fd, std::span<const uint8_t> in) {
  size_t done = 0;
  while (done < in.size()) {
    const ssize_t n = Retried([&] { return ::write(fd, in.data() + done, in.size() - done); });
    if (n < 0) return FailureOfErrno(errno);
    if (n == 0) return FailureOfErrno(ENOSPC);
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<std::vector<uint8_t>> ReadWhole(int fd, size_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FailureOfErrno(errno);
  // Room for what the file holds and one byte more, which tells a file that
  // grew; reading goes on until the file ends, as far as the limit allows.
  const size_t expected =
      std::min(static_cast<size_t>(std::max<off_t>(info.st_size, 0)), max_bytes);
  std::vector<uint8_t> bytes(expected + 1);
  size_t done = 0;
  while (true) {
    const Result<size_t> read =
        ReadAt(fd, std::span(bytes).subspan(done), static_cast<off_t>(done));
    if (!read) return Failure{read.Reason()};
    done += *read;
    if (done < bytes.size()) break;
    if (done > max_bytes) return Failure{"more than " + std::to_string(max_bytes) + " bytes"};
    bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace mirrox::host
