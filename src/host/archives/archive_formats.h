#pragma once
// The archive formats a drive can hold, one row each: how a file of it is told
// by its first bytes or its name, read into the neutral diskette model and,
// where it can be written, written back, and what its files keep. Formats
// known but not read have rows too, so that a refusal names what it sees.
// A new format is its own reader and writer and one row here.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/archives/flux_image.h"
#include "host/archives/imagedisk.h"
#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "host/files/byte_source.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::archives {

// What a save needs from outside the bytes: the time and program for a
// header, and the drive the diskette is written in.
struct SaveContext {
  imagedisk::Timestamp now;
  std::string comment;
  uint8_t driveType = 0;
};

struct ArchiveFormat {
  // The format as the report and the messages name it: "ImageDisk".
  const char* name;
  // A file of it, as a refusal names it: "an ImageDisk file".
  const char* aFile;
  // A file beginning with one of these is of the format.
  std::array<std::string_view, 2> magic;
  // A missing or empty file whose name ends so (in any case) is a new one.
  std::string_view suffix;
  // Null for a format known but not read, and for one read a part at a time.
  Result<disk::Image> (*read)(std::span<const uint8_t> bytes);
  // Null for a format only read. The file goes to `out` front to back;
  // nothing is put when it fails before its first byte.
  Result<> (*write)(const disk::Image& image, const SaveContext& context, const ByteSink& out);
  // Why a track side cannot be kept in a file of the format (its rate, its
  // modulation, its sectors), told before the side is taken; null: anything.
  Result<> (*canHold)(const disk::Track& track);
  // Why the file's own header forbids writing it; null where it has no such flag.
  Result<> (*writeAllowed)(std::span<const uint8_t> bytes);
  // A written file keeps each sector's state: bad data, deleted marks, lost sectors.
  bool keepsDamage;
  // A format whose files are far larger than their diskettes (flux images)
  // is read a track side at a time from the file, never held whole; null
  // for the others.
  Result<disk::Image> (*readFrom)(const ByteSource& file, const flux_image::FluxReading& how);

  bool Read() const { return read != nullptr || readFrom != nullptr; }
  bool Written() const { return write != nullptr; }
  // "ImageDisk files", as a sentence of the format's files begins.
  std::string Files() const;
};

// As many bytes as every row's magic needs.
constexpr size_t kSignatureBytes = 16;

// The format a file starting so is in, read or not; null for none.
const ArchiveFormat* FormatOfStart(std::span<const uint8_t> start);
// The format a new file of this name takes; null for none.
const ArchiveFormat* FormatNamed(std::string_view path);

// The formats read, as a list in words: "ImageDisk, TeleDisk, HFE, SCP or MFI".
std::string FormatsRead();
// The suffixes of the formats written: ".imd, .hfe, .scp, .mfi".
std::string SuffixesWritten();

}  // namespace mirrox::host::archives
