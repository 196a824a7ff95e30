#include "host/files/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/files/file_io.h"
#include "host/files/file_place.h"

namespace mirrox::host {

namespace {

// The program that holds a lock on the file, as /proc/locks names it.
std::string Holder(const struct stat& info) {
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  constexpr size_t kMaxTableBytes = size_t{1024} * 1024;
  const Result<std::string> locks = ReadText("/proc/locks", kMaxTableBytes);
  if (!locks) return "";
  const std::string self = std::to_string(::getpid());
  for (std::vector<std::string_view>& words : RowsOf(*locks)) {
    // "1: FLOCK ADVISORY WRITE PID DEV:INODE ...", a request that waits with "->".
    if (words.size() > 1 && words[1] == "->") words.erase(words.begin() + 1);
    if (words.size() < 6 || words[5] != device || words[4] == self) continue;
    const std::string pid(words[4]);
    const Result<std::string> comm = ReadText("/proc/" + pid + "/comm", kMaxTableBytes);
    const std::string name = comm ? comm->substr(0, comm->find('\n')) : "";
    return name.empty() ? " (process " + pid + ")" : " (process " + pid + ", " + name + ")";
  }
  return "";
}

}  // namespace

FileLocks& FileLocks::Run() {
  static FileLocks locks;
  return locks;
}

Result<> FileLocks::Lock(int fd, int operation, bool keep, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FailureOfErrno(errno);
  const auto key = std::pair(info.st_dev, info.st_ino);
  auto held = held_.find(key);
  // One descriptor holds the run's lock on a file: two would conflict.
  const int holder = held == held_.end() ? fd : held->second.fd;
  if (Retried([&] { return ::flock(holder, operation | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return FailureOfErrno(errno);
    return Failure{"in use by another program" + Holder(info)};
  }
  if (held == held_.end() && keep) {
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return FailureOfErrno(errno);
    held_[key] = {kept, path};
  }
  return {};
}

Result<> FileLocks::Share(const std::string& path) {
  // Not blocking, so that a FIFO answers at once and a drive without a
  // diskette still opens.
  // What cannot be opened yet (a missing file, a drive without a diskette)
  // has no lock to hold; its medium tells its own failure when it is used.
  const Result<int> fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return {};
  // A device is not held open for the run: its driver sees a diskette change
  // at an open and settles the drive at the last close. Its medium's own
  // descriptor takes the lock when it writes.
  struct stat info {};
  Result<> locked;
  if (::fstat(*fd, &info) == 0 && S_ISREG(info.st_mode)) locked = Lock(*fd, LOCK_SH, true, path);
  (void)CloseFile(*fd);
  return locked;
}

Result<> FileLocks::Another(const std::string& path, const struct stat& file) const {
  const auto held = held_.find({file.st_dev, file.st_ino});
  if (held == held_.end() || held->second.path == path) return {};
  return Failure{"its name now leads to " + held->second.path + ", another diskette of this run"};
}

Result<> FileLocks::MayWrite(const std::string& path, const struct stat& file) const {
  struct stat named {};
  const bool leads = ::stat(path.c_str(), &named) == 0;
  if (leads) {
    if (Result<> other = Another(path, named); !other) return other;
  }
  if (Result<> other = Another(path, file); !other) return other;
  if (!leads || !SameFile(named, file)) {
    return Failure{"its name no longer leads to the file that went in"};
  }
  return {};
}

Result<> FileLocks::Exclude(int fd) {
  // The run's shared lock, made exclusive; where there is none (a device, a
  // file made by the run) the lock lasts as long as the medium holds `fd`.
  return Lock(fd, LOCK_EX, false);
}

void FileLocks::Release() {
  for (const auto& [file, held] : held_) (void)CloseFile(held.fd);
  held_.clear();
}

}  // namespace mirrox::host
