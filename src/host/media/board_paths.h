#pragma once
// What a --drive path names on a flux board: "gw" (the one board plugged
// in), "gw:DEVICE" (its serial device, such as /dev/ttyACM0 or a link under
// /dev/serial/by-id), either with "#UNIT" for the drive on its cable (0 or
// 1; by default 0 for drive A: and 1 for the others).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"

namespace mirrox::host {

struct BoardPath {
  std::string device;  // empty: the one board plugged in
  std::optional<uint8_t> unit;
};

inline constexpr const char* kBoardPrefix = "gw";

// Whether the path is a flux board's (it may still be a wrong one).
bool IsBoardPath(const std::string& path);
Result<BoardPath> ParseBoardPath(const std::string& path);

// The unit a drive takes on the board's cable: the one named, else 0 for A:.
uint8_t UnitOf(const BoardPath& path, uint8_t drive);

// The serial devices of the boards plugged in, by USB id (1209:4d69, or
// 1209:0001 of older ones), as sysfs under `sysfs_root` tells them, in the
// order of their names.
std::vector<std::string> FindBoards(const std::string& sysfs_root);
// The one board plugged in; none or several is the failure, naming what
// was seen.
Result<std::string> TheBoard(const std::string& sysfs_root);
// The board's serial device: the one named, or the one plugged in.
Result<std::string> BoardDevice(const BoardPath& path, const std::string& sysfs_root);

}  // namespace mirrox::host
