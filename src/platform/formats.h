#pragma once
// The diskette formats and drive types of the PC: one table of each, read by
// recognition, image mounting, the write pass, the drives and the tests.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/medium.h"

namespace mirrox::platform {

// Drive types as BIOS function 08h reports them.
enum DriveType : uint8_t { k360 = 1, k1200 = 2, k720 = 3, k1440 = 4 };

struct DriveTypeRow {
  uint8_t type;
  uint16_t kiloBytes;  // the format the drive is named after
  uint8_t cylinders;
  bool highDensity;  // reads and writes 500 kbit/s tracks as well as double density
  uint16_t rpm;
};

inline constexpr std::array<DriveTypeRow, 4> kDriveTypes = {{
    {k360, 360, 40, false, 300},
    {k1200, 1200, 80, true, 360},
    {k720, 720, 80, false, 300},
    {k1440, 1440, 80, true, 300},
}};

struct DisketteFormat {
  uint16_t kiloBytes;
  uint8_t tracks;
  uint8_t heads;
  uint8_t sectorsPerTrack;
  uint8_t media;  // the boot sector's media descriptor
  uint16_t rootEntries;
  // Function 17h's format type in a drive of type 1, 2, 3 and 4.
  std::array<uint8_t, 4> formatType;
  // Bit n - 1 set: a drive of type n holds the format.
  uint8_t drives;

  constexpr uint32_t Bytes() const { return uint32_t{kiloBytes} * 1024; }
  constexpr bool HighDensity() const { return sectorsPerTrack > 9; }
  constexpr bool HeldBy(uint8_t drive_type) const {
    return drive_type >= 1 && drive_type <= 4 && (drives >> (drive_type - 1) & 1) != 0;
  }
};

inline constexpr uint8_t kAllDrives = 0b1111;
inline constexpr uint8_t kDoubleDensity80 = 0b1100;  // 720 KB and 1.44 MB drives
inline constexpr uint8_t kHighDensity = 0b1010;      // 1.2 MB and 1.44 MB drives

inline constexpr std::array<DisketteFormat, 7> kDisketteFormats = {{
    {160, 40, 1, 8, 0xFE, 64, {1, 2, 4, 4}, kAllDrives},
    {180, 40, 1, 9, 0xFC, 64, {1, 2, 4, 4}, kAllDrives},
    {320, 40, 2, 8, 0xFF, 112, {1, 2, 4, 4}, kAllDrives},
    {360, 40, 2, 9, 0xFD, 112, {1, 2, 4, 4}, kAllDrives},
    {720, 80, 2, 9, 0xF9, 112, {1, 3, 4, 4}, kDoubleDensity80},
    {1200, 80, 2, 15, 0xF9, 224, {1, 3, 4, 3}, kHighDensity},
    {1440, 80, 2, 18, 0xF0, 224, {1, 3, 4, 3}, 0b1000},
}};

// The row of a size in kilobytes whose media descriptor is `media`.
constexpr const DisketteFormat* FormatOfSize(uint16_t kilo_bytes, uint8_t media) {
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.kiloBytes == kilo_bytes && format.media == media) return &format;
  }
  return nullptr;
}

// The row of an image file of `bytes`.
constexpr const DisketteFormat* FormatOfBytes(uint64_t bytes) {
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.Bytes() == bytes) return &format;
  }
  return nullptr;
}

// The row with this many tracks and the density of this many sectors per
// track; the first with the tracks when no row has both.
constexpr const DisketteFormat& FormatOfShape(uint8_t tracks, uint8_t sectors_per_track) {
  const bool high = sectors_per_track > 9;
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.tracks == tracks && format.HighDensity() == high) return format;
  }
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.tracks == tracks) return format;
  }
  return kDisketteFormats.back();
}

constexpr const DriveTypeRow* DriveTypeOf(uint8_t type) {
  for (const DriveTypeRow& row : kDriveTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

constexpr const DriveTypeRow* DriveTypeNamed(uint16_t kilo_bytes) {
  for (const DriveTypeRow& row : kDriveTypes) {
    if (row.kiloBytes == kilo_bytes) return &row;
  }
  return nullptr;
}

// The recording a drive of `type` gives a track of this many sectors: high
// density above 9 sectors, double density at the drive's own speed below.
constexpr Recording StandardRecording(uint8_t drive_type, uint8_t sectors_per_track) {
  if (sectors_per_track > 9) return {500, true};
  const DriveTypeRow* row = DriveTypeOf(drive_type);
  return {static_cast<uint16_t>(row && row->rpm == 360 ? 300 : 250), true};
}

// Whether a drive of `type` can lay out a track of this many sectors: some
// format it holds has as many; unknown types take anything.
constexpr bool DriveFormats(uint8_t drive_type, uint8_t sectors_per_track) {
  if (!DriveTypeOf(drive_type)) return true;
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.HeldBy(drive_type) && format.sectorsPerTrack >= sectors_per_track) return true;
  }
  return false;
}

// Whether a drive of `type` can read a track recorded so; unknown types and
// recordings are taken as they come.
constexpr bool DriveReads(uint8_t drive_type, Recording recording) {
  const DriveTypeRow* row = DriveTypeOf(drive_type);
  if (!row || recording.kbps == 0) return true;
  if (!recording.mfm) return false;  // the PC's controller is driven in MFM only
  if (recording.kbps == 250 || recording.kbps == 300) return true;
  return recording.kbps == 500 && row->highDensity;
}

}  // namespace mirrox::platform
