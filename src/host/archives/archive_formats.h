#pragma once
// The archive formats a drive can hold, as one table: how each is told by its
// first bytes, read into the one per-sector model of a diskette, and, where
// it can be written, written back. And the formats that are known but not
// read, so that a refusal can name what it sees.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/archives/hfe.h"
#include "host/archives/imagedisk.h"
#include "host/base/result.h"
#include "host/files/byte_sink.h"

namespace mirrox::host::archives {

// What a save needs from outside the bytes: the time and program for a
// header, and the drive the diskette is written in.
struct SaveContext {
  imagedisk::Timestamp now;
  std::string comment;
  uint8_t driveType = 0;
};

struct ArchiveFormat {
  const char* name;  // "ImageDisk file"
  // A missing or empty file whose name ends so (in any case) is a new one.
  std::string_view suffix;
  bool (*hasSignature)(std::span<const uint8_t> start);
  Result<imagedisk::Image> (*parse)(std::span<const uint8_t> bytes);
  // Null for a format that is only read. The file goes to `out` front to
  // back; nothing is put when it fails before its first byte.
  Result<> (*serialise)(imagedisk::Image& image, const SaveContext& context, const ByteSink& out);
  // Why the file's own header forbids writing; empty when it does not, or
  // when the format has no such flag.
  std::string (*forbidsWriting)(
      std::span<const uint8_t>
          bytes);  // The fastest data rate a track of the file can be recorded at, in kbit/s;
  // 0 for a format that is only read.
  uint16_t fastestKbps;
};

extern const ArchiveFormat kImageDisk;
extern const ArchiveFormat kTeleDisk;
extern const ArchiveFormat kHfe;

// As many bytes as every signature needs.
constexpr size_t kSignatureBytes = 16;

// The format a file starting so is in; null for none.
const ArchiveFormat* FormatOfStart(std::span<const uint8_t> start);
// The format a new file of this name takes; null for none.
const ArchiveFormat* FormatNamed(std::string_view path);

// "an SCP flux image" for a file that starts as a format known but not
// read; empty for any other start.
std::string_view UnsupportedFormatOf(std::span<const uint8_t> start);

// The rate, speed and gap an HFE file gives the diskette: those of its format
// (the one its tracks and sectors belong to) in the drive, where the drive
// holds a double-density format; a high-density one turns as in its own drive.
hfe::Timing HfeTimingOf(const imagedisk::Image& image, uint8_t drive_type);

}  // namespace mirrox::host::archives
