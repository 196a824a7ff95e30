#include "host/media.h"

#include <array>

#include "host/image_medium.h"

namespace mirrox::host {

namespace {

bool AnyPath(const std::string&) {
  return true;
}

std::unique_ptr<platform::Medium> OpenImage(const std::string& path, Diagnostics report) {
  return std::make_unique<ImageMedium>(path, std::move(report));
}

const std::array<MediumKind, 1> kMediumKinds = {{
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
