#pragma once
// A picture drawn as a PNG: the SVG rendered by librsvg into a cairo image.
// Both libraries are loaded when a PNG is asked for, not by every run.

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/result.h"

namespace mirrox::host {

// Whether PNGs can be drawn here: the libraries load and have what is needed.
Result<> PngRendererReady();
// The PNG of the SVG document, at its own size.
Result<std::vector<uint8_t>> PngOfSvg(const std::string& svg);

}  // namespace mirrox::host
