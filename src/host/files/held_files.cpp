/*
 * Decides whether two host paths mean one file by asking twice, first by resolved name in a sorted
 * list and then by device and inode. The name catches a file that does not exist yet, the inode a
 * hard link under another name.
 */
#include "host/files/held_files.h"

#include <sys/stat.h>

#include <algorithm>

namespace mirrox::host {

namespace fs = std::filesystem;

std::string HeldFiles::Canonical(const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.string() : canonical.string();
}

bool HeldFiles::Add(const std::string& path) {
  std::string canonical = Canonical(path);
  if (Holds(path, canonical)) return false;
  // The insertion point keeps the list sorted, which the binary search in Holds relies on.
  paths_.insert(std::lower_bound(paths_.begin(), paths_.end(), canonical), std::move(canonical));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) files_.insert({info.st_dev, info.st_ino});
  return true;
}

bool HeldFiles::Holds(const fs::path& path) const {
  return Holds(path, Canonical(path));
}

bool HeldFiles::Holds(const fs::path& path, const std::string& canonical) const {
  if (std::binary_search(paths_.begin(), paths_.end(), canonical)) return true;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && files_.count({info.st_dev, info.st_ino}) != 0;
}

}  // namespace mirrox::host
