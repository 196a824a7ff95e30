/*
 * Holds the choices for a run, with the values that stand when the command line does not mention
 * them.
 */
#pragma once

#include <cstdint>
#include <string>

namespace mirrox {

// 0 = A:, 1 = B:, ...; 255 = not given.
using DriveNumber = uint8_t;
constexpr DriveNumber kNoDrive = 255;

struct CopySettings {
  uint8_t alarm = 1;
  // From 0 to 9 through /A; the help text gives the unit as 50 ms and 0 as the DOS beep.
  uint8_t beepFactor = 1;
  uint8_t compareAfterCopy = 0;
  uint8_t useEms = 1;
  uint8_t alwaysFormat = 0;
  uint8_t showLabel = 0;
  uint8_t multiCopy = 0;
  uint8_t statistics = 1;
  uint8_t verifyWrites = 0;
  std::string bufferFileName = "C:\\MIRROX.BUF";  // at most 64 characters
  DriveNumber sourceDrive = kNoDrive;
  DriveNumber targetDrive = kNoDrive;
};

// Needs a real drive: kNoDrive would wrap round to '@' (255 + 65 - 256 = 64).
inline char DriveLetter(DriveNumber drive) {
  return static_cast<char>(drive + 65);
}

}  // namespace mirrox
