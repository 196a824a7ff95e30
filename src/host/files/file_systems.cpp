#include "host/files/file_systems.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "host/files/file_io.h"

namespace mirrox::host {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kKernelFileSystems = {
    "proc",       "sysfs",  "devtmpfs", "devpts",   "debugfs",  "tracefs",
    "securityfs", "cgroup", "cgroup2",  "configfs", "efivarfs", "bpf"};

constexpr std::array<std::string_view, 3> kKernelTrees = {"/proc", "/sys", "/dev"};

// The file system type of the mount that holds device `device`, from
// /proc/self/mountinfo ("36 35 0:21 / /proc rw - proc proc rw"); empty when
// the table does not say. The kernel writes the table out anew at every read,
// so it is read once, when the run looks at its first path.
std::string MountedType(dev_t device) {
  static const std::map<std::string, std::string> types = [] {
    std::map<std::string, std::string> table;
    constexpr size_t kMaxTableBytes = size_t{4} * 1024 * 1024;
    const Result<std::string> text = ReadText("/proc/self/mountinfo", kMaxTableBytes);
    if (!text) return table;
    for (const std::vector<std::string_view>& words : RowsOf(*text)) {
      if (words.size() < 3) continue;
      // The optional fields end at "-"; the type follows it.
      const auto dash = std::find(words.begin() + 3, words.end(), "-");
      if (dash != words.end() && dash + 1 != words.end())
        table.emplace(std::string(words[2]), std::string(*(dash + 1)));
    }
    return table;
  }();
  const auto found =
      types.find(std::to_string(::major(device)) + ":" + std::to_string(::minor(device)));
  return found != types.end() ? found->second : "";
}

bool IsKernelType(const std::string& type) {
  for (std::string_view kernel : kKernelFileSystems) {
    if (type == kernel) return true;
  }
  return false;
}

}  // namespace

std::string KernelFileSystemOf(const std::string& path) {
  std::error_code error;
  fs::path where = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) where = fs::absolute(path, error);
  struct stat info {};
  fs::path asked = where;
  // A missing file is judged by the directory it would be made in.
  while (::stat(asked.c_str(), &info) != 0 && asked.has_parent_path() &&
         asked != asked.parent_path()) {
    asked = asked.parent_path();
  }
  if (const std::string type = MountedType(info.st_dev); !type.empty()) {
    return IsKernelType(type) ? type : "";
  }
  // Without a mount table, the kernel's trees by their names.
  for (std::string_view tree : kKernelTrees) {
    const std::string text = where.string();
    if (text == tree || text.rfind(std::string(tree) + "/", 0) == 0) return std::string(tree);
  }
  return "";
}

}  // namespace mirrox::host
