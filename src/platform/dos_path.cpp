/*
 * Brings DOS paths into one full form and takes them apart. ExpandPath and PathComponents both use
 * Resolve, so separators, dots and letter case are treated alike in both.
 */
#include "platform/dos_path.h"

namespace mirrox::platform {

namespace {
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

void Resolve(const std::string& text, std::vector<std::string>& parts) {
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      // At the root there is nothing to remove, so "\A\..\..\B" leaves just B.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : text) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part.push_back(Upper(c));
    }
  }
  // The last component has no separator after it and is added here.
  flush();
}
}  // namespace

std::string ExpandPath(const std::string& path, char current_drive,
                       const std::string& current_directory) {
  char drive = Upper(current_drive);
  std::string rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = Upper(rest[0]);
    rest = rest.substr(2);
  }
  std::vector<std::string> parts;
  const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  // A relative path starts from the current directory's components: "..\X" in "\DOS" on C: becomes
  // "C:\X".
  if (!absolute) Resolve(current_directory, parts);
  Resolve(rest, parts);
  std::string result{drive, ':'};
  if (parts.empty()) return result + "\\";
  for (const std::string& part : parts) result += "\\" + part;
  return result;
}

SplitPathResult SplitPath(const std::string& path) {
  SplitPathResult result;
  // A forward slash is not a cut point here, so pass expanded paths.
  const size_t cut = path.find_last_of("\\:");
  const size_t name_start = cut == std::string::npos ? 0 : cut + 1;
  result.directory = path.substr(0, name_start);
  const std::string file = path.substr(name_start);
  // The last dot decides: "A.B.C" splits into "A.B" and ".C".
  const size_t dot = file.find_last_of('.');
  result.name = file.substr(0, dot);
  if (dot != std::string::npos) result.extension = file.substr(dot);
  return result;
}

std::vector<std::string> PathComponents(const std::string& expanded) {
  std::vector<std::string> parts;
  Resolve(expanded.size() >= 2 && expanded[1] == ':' ? expanded.substr(2) : expanded, parts);
  return parts;
}

bool ValidComponent(const std::string& component) {
  if (component.empty() || component == "." || component == "..") return false;
  for (char c : component) {
    // The unsigned cast keeps characters above 127 from comparing as negative and being refused as
    // control characters.
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 32 || std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace mirrox::platform
