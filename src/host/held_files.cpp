/*
 * Remembers files by canonical path and by device and inode, so a hard link or another spelling
 * counts as held; Add records them only when Holds finds neither.
 */
#include "host/held_files.h"

#include <sys/stat.h>

namespace mirrox::host {

namespace fs = std::filesystem;

fs::path HeldFiles::Canonical(const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : canonical;
}

bool HeldFiles::Add(const std::string& path) {
  if (Holds(path)) return false;
  paths_.insert(Canonical(path));
  struct stat info {};
  // A file that cannot be examined is held by its path alone.
  if (::stat(path.c_str(), &info) == 0) files_.insert({info.st_dev, info.st_ino});
  return true;
}

bool HeldFiles::Holds(const fs::path& path) const {
  if (paths_.count(Canonical(path))) return true;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && files_.count({info.st_dev, info.st_ino}) != 0;
}

}  // namespace mirrox::host
