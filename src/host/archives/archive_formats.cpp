/*
 * Finds the archive format of a file by its first bytes or, for a new file, by its name, and gives
 * each format the same set of functions to read, write and check it. The small functions at the
 * top fit the ImageDisk and HFE modules to the signatures the table needs. Files that match no
 * table entry can still be named through a second list of signatures. HfeTimingOf supplies the
 * rate, speed and gap that an image does not carry itself but an HFE header needs.
 */
#include "host/archives/archive_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "host/archives/teledisk.h"
#include "platform/formats.h"

namespace mirrox::host::archives {

namespace {

// Replaces the header in the caller's image, so the time and comment of an earlier save are not
// kept.
Result<> SaveImageDisk(imagedisk::Image& image, const SaveContext& context, const ByteSink& out) {
  image.header = imagedisk::Header(context.now, context.comment);
  imagedisk::Serialise(image, out);
  return {};
}

Result<> SaveHfe(imagedisk::Image& image, const SaveContext& context, const ByteSink& out) {
  const Result<std::vector<uint8_t>> bytes =
      hfe::Serialise(image, HfeTimingOf(image, context.driveType));
  if (!bytes) return bytes.Failed();
  // The file is built whole before this single put, so a failure above leaves the output
  // untouched.
  out(*bytes);
  return {};
}

std::string NoFlag(std::span<const uint8_t>) {
  return "";
}

std::string HfeForbidsWriting(std::span<const uint8_t> bytes) {
  return hfe::WriteAllowed(bytes) ? "" : "the HFE file's header does not allow writing";
}

// Each signature is a string literal measured up to its first zero byte, so none may contain 00h.
// The longest, "EXTENDED CPC DSK", takes all 16 of kSignatureBytes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kUnsupported = {{
    {"SCP", "an SCP flux image"},
    {"86BF", "an 86F bitstream image"},
    {"HXCHFEV3", "an HFE version 3 file"},
    {"HXCMFM", "an HxC MFM image"},
    {"MV - CPC", "a CPC DSK image"},
    {"EXTENDED CPC DSK", "an extended CPC DSK image"},
    {"CAPS", "an IPF image"},
    {"WOZ1", "a WOZ image"},
    {"WOZ2", "a WOZ image"},
    {"CQ\x14", "a CopyQM image"},
    {"\x1F\x8B", "a gzip-compressed file"},
    {"PK\x03\x04", "a ZIP archive"},
}};

}  // namespace

const ArchiveFormat kImageDisk = {"ImageDisk file", ".imd", imagedisk::HasSignature,
                                  imagedisk::Parse, SaveImageDisk, NoFlag,
                                  // mode 3 keeps a 1 Mbit/s track, as libdsk does
                                  1000};
const ArchiveFormat kTeleDisk = {
    "TeleDisk file", ".td0", teledisk::HasSignature, teledisk::Parse, nullptr, NoFlag, 0};
const ArchiveFormat kHfe = {"HFE file", ".hfe", hfe::HasSignature, hfe::Parse, SaveHfe,
                            HfeForbidsWriting,
                            // a faster side is past version 1's 16-bit track length
                            500};

constexpr std::array<const ArchiveFormat*, 3> kArchiveFormats = {&kImageDisk, &kTeleDisk, &kHfe};

const ArchiveFormat* FormatOfStart(std::span<const uint8_t> start) {
  for (const ArchiveFormat* format : kArchiveFormats) {
    if (format->hasSignature(start)) return format;
  }
  return nullptr;
}

// Only the path's letters are lowered, so the suffixes in the table must be lower case: "DISK.IMD"
// matches ".imd". The size test keeps the start of the comparison inside the path.
const ArchiveFormat* FormatNamed(std::string_view path) {
  for (const ArchiveFormat* format : kArchiveFormats) {
    const std::string_view suffix = format->suffix;
    if (path.size() >= suffix.size() &&
        std::equal(
            suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      return format;
    }
  }
  return nullptr;
}

std::string_view UnsupportedFormatOf(std::span<const uint8_t> start) {
  for (const auto& [signature, name] : kUnsupported) {
    // The cast matters where char is signed: 8Bh would otherwise compare as -117 against 139.
    if (start.size() >= signature.size() &&
        std::equal(signature.begin(), signature.end(), start.begin(),
                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
      return name;
    }
  }
  return {};
}

// The format is judged from the highest cylinder and the fullest track: a last cylinder of 79 and
// 18 sectors ask for the format that has 18 sectors a track and reaches cylinder 79.
hfe::Timing HfeTimingOf(const imagedisk::Image& image, uint8_t drive_type) {
  uint8_t cylinders = 0;
  size_t sectors = 0;
  for (const imagedisk::Track& track : image.tracks) {
    cylinders = std::max(cylinders, static_cast<uint8_t>(track.cylinder + 1));
    sectors = std::max(sectors, track.sectors.size());
  }
  // Capped before narrowing, since 256 sectors would otherwise turn into 0.
  const auto per_track = static_cast<uint8_t>(std::min<size_t>(sectors, 255));
  // An image without tracks counts as one cylinder, so the subtraction gives 0 and does not wrap
  // to 255.
  const platform::DisketteFormat& format =
      platform::FormatOfTrack(platform::RateOfTrack(per_track), per_track,
                              static_cast<uint8_t>(std::max(cylinders, uint8_t{1}) - 1));
  constexpr uint16_t kDoubleDensityKbps = 250;
  const uint8_t drive = format.HeldBy(drive_type) && format.dataRateKbps == kDoubleDensityKbps
                            ? drive_type
                            : static_cast<uint8_t>(platform::OwnDriveOf(format).type);
  return {platform::DataRateIn(format, drive), platform::RpmIn(format, drive), format.gapFormat};
}

}  // namespace mirrox::host::archives
