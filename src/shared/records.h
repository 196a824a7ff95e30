#pragma once
// The records every subsystem reads: drive numbers, the copy settings, the
// source's geometry and the track buffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/formats.h"

namespace mirrox {

// 0 = A:, 1 = B:, ...; 255 = not given.
using DriveNumber = uint8_t;
constexpr DriveNumber kNoDrive = 255;

// Strings are length-prefixed: at most 255 characters.
constexpr size_t kMaxStringChars = 255;
// A volume label, as the program keeps and shows it.
constexpr size_t kLabelChars = 20;

// On screen a drive is its letter: A: is drive 0.
inline char DriveLetter(DriveNumber drive) {
  return static_cast<char>('A' + drive);
}
inline DriveNumber DriveOfLetter(char letter) {
  return static_cast<DriveNumber>(letter - 'A');
}

// Written only during start-up.
struct CopySettings {
  uint8_t alarm = 1;
  uint8_t beepFactor = 1;
  uint8_t compareAfterCopy = 0;
  uint8_t useEms = 1;
  uint8_t alwaysFormat = 0;
  uint8_t showLabel = 0;
  uint8_t multiCopy = 0;
  uint8_t statistics = 1;
  uint8_t verifyWrites = 0;
  // The host's --rescue: read past damage, each bad sector rescueRereads more times.
  bool rescue = false;
  uint8_t rescueRereads = 0;
  std::string bufferFileName = "C:\\MIRROX.BUF";  // at most 64 characters
  DriveNumber sourceDrive = kNoDrive;
  DriveNumber targetDrive = kNoDrive;
};

// The source format, as recognition finds it.
struct DiskGeometry {
  uint8_t tracks = 0;
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 1;
  uint16_t totalSectors = 0;
  uint16_t trackBytes = 0;
  uint32_t capacityBytes = 0;
};

// Room for the longest track side of the table.
constexpr size_t kTrackBufferSectors = platform::kMaxSectorsPerTrack;
using TrackBuffer = std::array<uint8_t, kTrackBufferSectors * platform::kSectorBytes>;

}  // namespace mirrox
