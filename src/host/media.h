#pragma once
// What a --drive path is: one row per kind of medium, asked in turn. Each kind
// says whether a path is its own, why it cannot be used, how to open it, and
// how the operator handles its diskettes.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/medium.h"

namespace mirrox::host {

// Where a medium tells a failure of the host under it, one line each
// ("copy.img: No space left on device"). A failed transfer reaches the program
// as its status; `unsaved` says that what the program wrote did not reach
// storage, which the program cannot see.
using Diagnostics = std::function<void(const std::string& line, bool unsaved)>;

enum class OperatorPolicy : uint8_t {
  // Files stacked on the drive: the next goes in whenever the screen asks.
  kImageStack,
};

struct MediumKind {
  const char* name;
  bool (*claims)(const std::string& path);
  // Why the path cannot be mounted; empty when it can.
  std::string (*check)(const std::string& path);
  std::unique_ptr<platform::Medium> (*open)(const std::string& path, Diagnostics report);
  OperatorPolicy policy;
};

std::span<const MediumKind> MediumKinds();
// The first kind that claims the path; the last row claims every path.
const MediumKind& KindOf(const std::string& path);
std::unique_ptr<platform::Medium> OpenMedium(const std::string& path, Diagnostics report);

}  // namespace mirrox::host
