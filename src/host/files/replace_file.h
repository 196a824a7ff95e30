#pragma once
// A file written whole or not at all: a temporary file beside it, flushed to
// disk and renamed over it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirrox::host {

// Empty on success, else the host's reason; the old file, if any, is then
// untouched and no temporary file is left.
std::string ReplaceFile(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);

}  // namespace mirrox::host
