#pragma once
// Where a file's new bytes go a piece at a time, front to back, so that a
// writer need not hold the whole file at once.

#include <cstdint>
#include <functional>
#include <span>

namespace mirrox::host {

using ByteSink = std::function<void(std::span<const uint8_t>)>;

}  // namespace mirrox::host
