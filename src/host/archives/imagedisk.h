#pragma once
// The ImageDisk (.IMD) file format: an ASCII header and comment ended by 1Ah,
// then one record per track side with its mode, cylinder, head, sector IDs and
// one data record per sector telling whether it was read, deleted or bad.
// Bytes in, bytes out: no files here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::imagedisk {

constexpr std::string_view kSignature = "IMD ";
constexpr uint8_t kMaxSizeCode = 6;

bool HasSignature(std::span<const uint8_t> bytes);
// The diskette, the header and comment as its comment; or one line naming
// what is wrong and where.
Result<disk::Image> Parse(std::span<const uint8_t> bytes);
// Why a track side cannot be kept in an ImageDisk file: a recording it has
// no mode for, sectors of several sizes or too many.
Result<> CanHold(const disk::Track& track);
// Sectors whose bytes are all equal are stored compressed. The file goes to
// `out` a track record at a time; nothing is put when a track cannot be kept.
Result<> Serialise(const disk::Image& image, const ByteSink& out);
Result<std::vector<uint8_t>> Serialise(const disk::Image& image);

// ImageDisk's modes 0 to 5 as recordings, and back; nullopt for a recording
// without a mode.
platform::Recording RecordingOfMode(uint8_t mode);
std::optional<uint8_t> ModeOf(platform::Recording recording);

struct Timestamp {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// "IMD 1.18: dd/mm/yyyy hh:mm:ss", a line end, then the comment.
std::string Header(const Timestamp& when, std::string_view comment);

}  // namespace mirrox::host::imagedisk
