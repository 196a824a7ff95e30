#include "host/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mirrox::host {

Result<int> OpenFile(const std::string& path, int flags, mode_t mode) {
  return OpenFileAt(AT_FDCWD, path, flags, mode);
}

Result<int> OpenFileAt(int directory, const std::string& name, int flags, mode_t mode) {
  const int fd =
      Retried([&] { return ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return FailureOfErrno(errno);
  return fd;
}

Result<> CloseFile(int fd) {
  // Linux has released the descriptor even when close is interrupted; closing again could hit a
  // file that has been given the same number since.
  if (::close(fd) != 0 && errno != EINTR) return FailureOfErrno(errno);
  return {};
}

Result<> SyncFile(int fd) {
  if (Retried([&] { return ::fsync(fd); }) != 0) return FailureOfErrno(errno);
  return {};
}

// A count below out.size() means the file ended there; an error discards the count.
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

// Writes at the descriptor's own position, so it also serves pipes, which pwrite refuses. After a
// failure, part of the data may already be out.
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
    // A 1000-byte file gets room for 1001; reading 1000 leaves a byte free, so the end was met. A
    // full buffer means that more may follow.
    if (done < bytes.size()) break;
    if (done > max_bytes) return Failure{"more than " + std::to_string(max_bytes) + " bytes"};
    bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
  }
  bytes.resize(done);
  return bytes;
}

Result<std::string> ReadText(const std::string& path, size_t max_bytes) {
  const Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return fd.Failed();
  // Read in turn from the start, the way the kernel's tables are made to be
  // read; a page at a time, as they are made.
  constexpr size_t kPageBytes = 4096;
  std::string text;
  char page[kPageBytes];
  while (true) {
    const ssize_t n = Retried([&] { return ::read(*fd, page, sizeof page); });
    if (n <= 0) {
      // Saved first, because closing may change errno.
      const int error = errno;
      (void)CloseFile(*fd);
      if (n < 0) return FailureOfErrno(error);
      return text;
    }
    text.append(page, static_cast<size_t>(n));
    if (text.size() > max_bytes) {
      (void)CloseFile(*fd);
      return Failure{"more than " + std::to_string(max_bytes) + " bytes"};
    }
  }
}

// The words are views into `text`, whose storage must outlive them. "a  b\n\nc" gives {a, b}, {}
// and {c}: a blank line keeps its row, and a run of spaces makes no empty word.
std::vector<std::vector<std::string_view>> RowsOf(std::string_view text) {
  constexpr std::string_view kSpaces = " \t";
  std::vector<std::vector<std::string_view>> rows;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    std::vector<std::string_view>& words = rows.emplace_back();
    for (size_t start = line.find_first_not_of(kSpaces); start != std::string_view::npos;) {
      const size_t stop = std::min(line.find_first_of(kSpaces, start), line.size());
      words.push_back(line.substr(start, stop - start));
      start = line.find_first_not_of(kSpaces, stop);
    }
  }
  return rows;
}

}  // namespace mirrox::host
