#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "host/files/file_io.h"
#include "host/files/replace_file.h"

namespace mirrox::host {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them

// The descriptor a name stands for: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N or /proc/<this process>/fd/N.
std::optional<int> DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(own)}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    int fd = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9' || fd > INT_MAX / 10 - 1) return std::nullopt;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return std::nullopt;
}

// The name a symbolic link names, made absolute beside the link.
std::optional<std::string> LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::nullopt;
  std::string named(target, static_cast<size_t>(length));
  if (named.empty() || named[0] != '/') {
    named = (std::filesystem::path(path).parent_path() / named).string();
  }
  return named;
}

// The standard stream whose open file is the one at `path`: writing it anew
// would put a new file in the place of what the shell's redirection gave.
std::optional<int> StandardStreamHolding(const struct stat& file) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat open {};
    if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
      return fd;
    }
  }
  return std::nullopt;
}

Result<> CheckDirectory(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::filesystem::path directory = parent.empty() ? "." : parent;
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return Failure{"no such directory"};
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return FailureOfErrno(errno);
  return {};
}

}  // namespace

Result<OutputPlace> PlaceOf(const std::string& path) {
  std::string at = path;
  for (int depth = 0; depth <= kMaxLinks; ++depth) {
    if (const std::optional<int> fd = DescriptorNamed(at)) {
      return OutputPlace{OutputPlace::Kind::kDescriptor, *fd, at};
    }
    struct stat link {};
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    const std::optional<std::string> next = LinkTarget(at);
    if (!next) return FailureOfErrno(errno);
    at = *next;
  }
  struct stat file {};
  if (::stat(at.c_str(), &file) == 0) {
    if (S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode) || S_ISSOCK(file.st_mode)) {
      if (const std::optional<int> fd = StandardStreamHolding(file)) {
        return OutputPlace{OutputPlace::Kind::kDescriptor, *fd, at};
      }
      return OutputPlace{OutputPlace::Kind::kDevice, -1, at};
    }
    if (const std::optional<int> fd = StandardStreamHolding(file)) {
      return OutputPlace{OutputPlace::Kind::kDescriptor, *fd, at};
    }
  }
  return OutputPlace{OutputPlace::Kind::kFile, -1, at};
}

Result<> CheckOutput(const std::string& path) {
  const Result<OutputPlace> place = PlaceOf(path);
  if (!place) return place.Failed();
  switch (place->kind) {
    case OutputPlace::Kind::kDescriptor: {
      const int flags = ::fcntl(place->fd, F_GETFL);
      if (flags < 0) return Failure{"descriptor " + std::to_string(place->fd) + " is not open"};
      if ((flags & O_ACCMODE) == O_RDONLY) {
        return Failure{"descriptor " + std::to_string(place->fd) + " is open for reading only"};
      }
      return {};
    }
    case OutputPlace::Kind::kDevice:
      if (::access(place->path.c_str(), W_OK) != 0) return FailureOfErrno(errno);
      return {};
    case OutputPlace::Kind::kFile:
      break;
  }
  std::error_code error;
  if (std::filesystem::is_directory(place->path, error)) return Failure{"a directory"};
  if (Result<> directory = CheckDirectory(place->path); !directory) return directory;
  if (std::filesystem::exists(place->path, error)) return CheckReplaceable(place->path);
  return {};
}

Result<> WriteOutput(const std::string& path, std::span<const uint8_t> bytes) {
  return WriteOutput(path, [bytes](const ByteSink& out) -> Result<> {
    out(bytes);
    return {};
  });
}

Result<> WriteOutput(const std::string& path,
                     const std::function<Result<>(const ByteSink&)>& produce) {
  const Result<OutputPlace> place = PlaceOf(path);
  if (!place) return place.Failed();
  if (place->kind == OutputPlace::Kind::kFile) return ReplaceFile(place->path, produce);
  int fd = place->fd;
  if (place->kind == OutputPlace::Kind::kDevice) {
    const Result<int> opened = OpenFile(place->path, O_WRONLY | O_NOCTTY);
    if (!opened) return opened.Failed();
    fd = *opened;
  } else {
    // What the run's streams hold goes first, in the order it was written.
    std::fflush(nullptr);
  }
  Result<> written;
  Result<> produced = produce([&](std::span<const uint8_t> piece) {
    if (written) written = WriteAll(fd, piece);
  });
  if (place->kind == OutputPlace::Kind::kDevice) {
    Result<> closed = CloseFile(fd);
    if (written && !closed) written = closed;
  }
  if (!produced) return produced;
  return written;
}

bool RemoveStaleOutput(const std::string& path) {
  const Result<OutputPlace> place = PlaceOf(path);
  if (!place || place->kind != OutputPlace::Kind::kFile) return false;
  struct stat file {};
  if (::lstat(place->path.c_str(), &file) != 0) return errno == ENOENT;
  return S_ISREG(file.st_mode) && ::unlink(place->path.c_str()) == 0;
}

}  // namespace mirrox::host
