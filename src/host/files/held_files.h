#pragma once
// The host files the drives hold as diskettes. One file may be given to the
// drives only once, however it is named (a link, another path), and none is
// reachable through DOS's file services while the run holds it.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mirrox::host {

class HeldFiles {
 public:
  // False when the path names a file already held.
  bool Add(const std::string& path);
  bool Holds(const std::filesystem::path& path) const;

 private:
  static std::string Canonical(const std::filesystem::path& path);
  bool Holds(const std::filesystem::path& path, const std::string& canonical) const;

  std::set<std::pair<dev_t, ino_t>> files_;  // the files that exist
  // Every path, as the host resolves it, in order: a /M stack of a thousand
  // new targets holds a thousand names, which a tree's nodes would double.
  std::vector<std::string> paths_;
};

}  // namespace mirrox::host
