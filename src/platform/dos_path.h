#pragma once
// DOS path rules: full-path expansion and splitting.

#include <cstdint>
#include <string>
#include <vector>

namespace mirrox::platform {

// Expands a path by the DOS rules: the current drive and directory fill in
// what the path leaves out; "." and ".." are resolved, never above the root;
// repeated separators collapse; "/" counts as "\"; letters are upper-cased.
std::string ExpandPath(const std::string& path, char current_drive,
                       const std::string& current_directory);

struct SplitPathResult {
  std::string directory;  // up to and including the last "\" or ":"
  std::string name;
  std::string extension;  // with its dot
};
SplitPathResult SplitPath(const std::string& path);

// The components below the root of an expanded path ("C:\A\B" gives A, B).
std::vector<std::string> PathComponents(const std::string& expanded);

// A component a DOS name may be: no separators, wildcards or control characters.
bool ValidComponent(const std::string& component);

}  // namespace mirrox::platform
