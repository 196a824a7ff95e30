/*
 * Picks the kind of medium for a path from an ordered table: OpenMedium has KindOf find the first
 * row that claims the path, then calls that row's open function.
 */
#include "host/media.h"

#include <array>

#include "host/image_medium.h"
#include "host/imagedisk_medium.h"

namespace mirrox::host {

namespace {

// Claims whatever it is given, so its row must stay last: a row after it would never be asked.
bool AnyPath(const std::string&) {
  return true;
}

std::unique_ptr<platform::Medium> OpenImage(const std::string& path, Diagnostics report) {
  return std::make_unique<ImageMedium>(path, std::move(report));
}

std::unique_ptr<platform::Medium> OpenImageDisk(const std::string& path, Diagnostics report) {
  // Path and report are copied into the lambda, as the medium holding it outlives this call.
  return std::make_unique<ImageDiskMedium>(path, [path, report](const std::string& problem) {
    report(path + ": not saved: " + problem, true);
  });
}

// Asked in order: the first row that claims a path takes it.
const std::array<MediumKind, 2> kMediumKinds = {{
    {"ImageDisk file", ImageDiskMedium::Claims, ImageDiskMedium::Check, OpenImageDisk,
     OperatorPolicy::kImageStack},
    {"raw image", AnyPath, ImageMedium::Check, OpenImage, OperatorPolicy::kImageStack},
}};

}  // namespace

std::span<const MediumKind> MediumKinds() {
  return kMediumKinds;
}

const MediumKind& KindOf(const std::string& path) {
  for (const MediumKind& kind : kMediumKinds) {
    if (kind.claims(path)) return kind;
  }
  return kMediumKinds.back();
}

std::unique_ptr<platform::Medium> OpenMedium(const std::string& path, Diagnostics report) {
  return KindOf(path).open(path, std::move(report));
}

}  // namespace mirrox::host
