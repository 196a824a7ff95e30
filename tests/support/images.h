#pragma once
// Diskette images for tests: FAT boot sectors of the seven formats, made here
// or by mkfs.fat, with data that differs on every track side.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/formats.h"
#include "platform/memory_medium.h"

namespace mirrox::platform {
// Beside the record, where the test framework looks for it: a format shows as
// "720 KB" in test names and messages, not as its bytes.
void PrintTo(const DisketteFormat& format, std::ostream* out);
}  // namespace mirrox::platform

namespace mirrox::testing {

using Format = platform::DisketteFormat;
inline constexpr const auto& kFormats = platform::kDisketteFormats;
const Format& FormatOf(uint16_t kilo_bytes);
// Names a format row in test output ("Formats/720KB").
std::string FormatName(const ::testing::TestParamInfo<Format>& info);

// mkfs.fat's options for a format (the ones it does not pick by size alone).
std::string MkfsOptions(const Format& format);

// A formatted image: boot sector, an optional volume label in the root
// directory, and a pattern unique to every sector elsewhere.
std::vector<uint8_t> MakeImage(const Format& format, const std::string& label = "",
                               uint8_t seed = 1);
platform::MemoryMedium MediumOf(const std::vector<uint8_t>& image, const Format& format);
platform::MemoryMedium FormattedMedium(uint16_t kilo_bytes, uint8_t seed = 1);

// A GNU ddrescue mapfile of a 2.88 MB image whose last track side has every
// other sector, from the first, bad: its rescue's side line is 80 columns.
std::string ScatteredDamageMap();

// An image made by mkfs.fat with the given options; empty when it is missing.
std::vector<uint8_t> MkfsImage(uint16_t kilo_bytes, const std::string& options);
// The command that lays out an empty FAT file system in image FILE of the
// format: mkfs.fat for the PC's own formats, mtools' mformat for the others.
std::string FatCommand(const Format& format, const std::string& file);
// A FAT image of the format made by FatCommand; empty when the tool failed.
std::vector<uint8_t> FatImage(const Format& format);

void SetWord(std::vector<uint8_t>& image, size_t offset, uint16_t value);

}  // namespace mirrox::testing
