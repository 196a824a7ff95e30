#pragma once
// Diskette images for tests: FAT boot sectors of the seven formats, made here
// or by mkfs.fat, with data that differs on every track side.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_medium.h"

namespace mirrox::testing {

struct Format {
  uint16_t kiloBytes;
  uint8_t media;
  uint8_t tracks;
  uint8_t heads;
  uint8_t sectorsPerTrack;
};

extern const std::vector<Format> kFormats;
const Format& FormatOf(uint16_t kilo_bytes);

// A formatted image: boot sector, an optional volume label in the root
// directory, and a pattern unique to every sector elsewhere.
std::vector<uint8_t> MakeImage(const Format& format, const std::string& label = "",
                               uint8_t seed = 1);
platform::MemoryMedium MediumOf(const std::vector<uint8_t>& image, const Format& format);
platform::MemoryMedium FormattedMedium(uint16_t kilo_bytes, uint8_t seed = 1);

// An image made by mkfs.fat with the given options; empty when it is missing.
std::vector<uint8_t> MkfsImage(uint16_t kilo_bytes, const std::string& options);

void SetWord(std::vector<uint8_t>& image, size_t offset, uint16_t value);

}  // namespace mirrox::testing
