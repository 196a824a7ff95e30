#include "host/files/file_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/files/file_io.h"
#include "host/files/replace_file.h"

namespace mirrox::host {

namespace fs = std::filesystem;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FilePlace::FilePlace(const std::string& path) {
  const Result<std::string> target = FollowLinks(path);
  const fs::path file(target ? *target : path);
  name_ = file.filename().string();
  const std::string directory = file.parent_path().empty() ? "." : file.parent_path().string();
  const Result<int> opened = OpenFile(directory, O_PATH | O_DIRECTORY);
  if (opened) {
    directory_ = *opened;
  } else {
    error_ = errno;
  }
}

FilePlace::~FilePlace() {
  if (directory_ >= 0) (void)CloseFile(directory_);
}

Result<int> FilePlace::Open(int flags, mode_t mode) const {
  if (directory_ < 0) return FailureOfErrno(error_);
  return OpenFileAt(directory_, name_, flags, mode);
}

bool FilePlace::Stat(struct stat& info, bool follow) const {
  if (directory_ < 0) {
    errno = error_;
    return false;
  }
  return ::fstatat(directory_, name_.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool FilePlace::RemoveIf(const struct stat& file) const {
  struct stat now {};
  return Stat(now, false) && SameFile(now, file) && ::unlinkat(directory_, name_.c_str(), 0) == 0;
}

}  // namespace mirrox::host
