#include "host/media/board_paths.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "host/files/file_io.h"

namespace mirrox::host {

namespace fs = std::filesystem;

namespace {

constexpr char kDeviceMark = ':';
constexpr char kUnitMark = '#';
constexpr uint8_t kUnits = 2;
constexpr size_t kMaxAttributeBytes = 4096;

struct UsbId {
  const char* vendor;
  const char* product;
};
constexpr std::array<UsbId, 2> kBoardIds = {{{"1209", "4d69"}, {"1209", "0001"}}};

std::string Attribute(const fs::path& path) {
  const Result<std::string> text = ReadText(path.string(), kMaxAttributeBytes);
  return text ? text->substr(0, text->find('\n')) : "";
}

// "ttyACM2" before "ttyACM10": the number's length first.
bool NameOrder(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string UnitRange() {
  return "0 to " + std::to_string(kUnits - 1);
}

}  // namespace

bool IsBoardPath(const std::string& path) {
  const std::string_view prefix = kBoardPrefix;
  return path.rfind(prefix, 0) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == kDeviceMark ||
          path[prefix.size()] == kUnitMark);
}

Result<BoardPath> ParseBoardPath(const std::string& path) {
  const std::string_view prefix = kBoardPrefix;
  std::string rest = path.substr(prefix.size());
  BoardPath board;
  if (const size_t mark = rest.rfind(kUnitMark); mark != std::string::npos) {
    const std::string unit = rest.substr(mark + 1);
    if (unit.size() != 1 || unit[0] < '0' || unit[0] >= '0' + kUnits) {
      return Failure{"the drive unit after # is " + UnitRange()};
    }
    board.unit = static_cast<uint8_t>(unit[0] - '0');
    rest.resize(mark);
  }
  if (!rest.empty()) {
    if (rest[0] != kDeviceMark || rest.size() == 1) {
      return Failure{"expected gw, gw:DEVICE or gw:DEVICE#UNIT"};
    }
    board.device = rest.substr(1);
  }
  return board;
}

uint8_t UnitOf(const BoardPath& path, uint8_t drive) {
  return path.unit.value_or(drive == 0 ? 0 : 1);
}

std::vector<std::string> FindBoards(const std::string& sysfs_root) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(sysfs_root) / "class" / "tty", error)) {
    // The serial line's USB interface; the device's ids are beside it.
    const fs::path usb = entry.path() / "device" / "..";
    const std::string vendor = Attribute(usb / "idVendor");
    const std::string product = Attribute(usb / "idProduct");
    if (std::any_of(kBoardIds.begin(), kBoardIds.end(), [&](const UsbId& id) {
          return vendor == id.vendor && product == id.product;
        })) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end(), NameOrder);
  std::vector<std::string> devices;
  devices.reserve(names.size());
  for (const std::string& name : names) devices.push_back("/dev/" + name);
  return devices;
}

Result<std::string> TheBoard(const std::string& sysfs_root) {
  const std::vector<std::string> boards = FindBoards(sysfs_root);
  if (boards.size() == 1) return boards.front();
  if (boards.empty()) {
    return Failure{
        "no flux board is plugged in (no serial device of USB id 1209:4d69 or 1209:0001)"};
  }
  std::string seen;
  for (const std::string& board : boards) seen += (seen.empty() ? "" : ", ") + board;
  return Failure{std::to_string(boards.size()) + " flux boards are plugged in (" + seen +
                 "): name one, as gw:" + boards.front()};
}

Result<std::string> BoardDevice(const BoardPath& path, const std::string& sysfs_root) {
  if (!path.device.empty()) return path.device;
  return TheBoard(sysfs_root);
}

}  // namespace mirrox::host
