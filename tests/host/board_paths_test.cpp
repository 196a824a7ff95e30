// A flux board's paths: the three forms and their units, and the boards
// found by their USB ids in a sysfs tree laid out here as the kernel lays
// out its own.

#include "host/media/board_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_pc.h"

namespace mirrox::host {
namespace {

namespace fs = std::filesystem;

TEST(BoardPath, ThreeFormsAndTheirUnits) {
  struct Row {
    const char* path;
    const char* device;
    std::optional<uint8_t> unit;
    uint8_t unitOfA, unitOfB;
  } rows[] = {
      {"gw", "", std::nullopt, 0, 1},
      {"gw:/dev/ttyACM0", "/dev/ttyACM0", std::nullopt, 0, 1},
      {"gw:/dev/ttyACM0#1", "/dev/ttyACM0", 1, 1, 1},
      {"gw:/dev/serial/by-id/usb-Keir_Fraser_Greaseweazle-if00#0",
       "/dev/serial/by-id/usb-Keir_Fraser_Greaseweazle-if00", 0, 0, 0},
      {"gw#1", "", 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_TRUE(IsBoardPath(row.path));
    const Result<BoardPath> board = ParseBoardPath(row.path);
    ASSERT_TRUE(board) << board.Reason();
    EXPECT_EQ(board->device, row.device);
    EXPECT_EQ(board->unit, row.unit);
    EXPECT_EQ(UnitOf(*board, 0), row.unitOfA);
    EXPECT_EQ(UnitOf(*board, 1), row.unitOfB);
  }
  for (const char* other : {"gwen.img", "g", "./gw", "/dev/ttyACM0", "gw.img"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(IsBoardPath(other));
  }
  const std::pair<const char*, const char*> wrong[] = {
      {"gw:", "expected gw, gw:DEVICE or gw:DEVICE#UNIT"},
      {"gw#2", "the drive unit after # is 0 to 1"},
      {"gw:/dev/ttyACM0#", "the drive unit after # is 0 to 1"},
      {"gw:/dev/ttyACM0#01", "the drive unit after # is 0 to 1"},
  };
  for (const auto& [path, reason] : wrong) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ParseBoardPath(path).Reason(), reason);
  }
}

class BoardDiscovery : public ::testing::Test {
 protected:
  // A serial line of the USB device with these ids, as
  // /sys/class/tty/NAME/device is the line's interface within the device.
  void Plug(const std::string& name, const char* vendor, const char* product) {
    const fs::path usb = sysfs.path() / "devices" / ("usb-" + name);
    fs::create_directories(usb / "interface");
    std::ofstream(usb / "idVendor") << vendor << "\n";
    std::ofstream(usb / "idProduct") << product << "\n";
    const fs::path tty = sysfs.path() / "class" / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(usb / "interface", tty / "device");
  }
  std::string Root() const { return sysfs.path().string(); }
  testing::TempDir sysfs;
};

TEST_F(BoardDiscovery, BoardsAreFoundByTheirUsbIdsInNameOrder) {
  EXPECT_EQ(TheBoard(Root()).Reason(),
            "no flux board is plugged in (no serial device of USB id 1209:4d69 or 1209:0001)");
  Plug("ttyACM10", "1209", "4d69");
  Plug("ttyACM0", "0483", "5740");  // another USB serial device
  Plug("ttyS0", "", "");
  EXPECT_EQ(TheBoard(Root()).Reason().empty(), true);
  EXPECT_EQ(*TheBoard(Root()), "/dev/ttyACM10");
  EXPECT_EQ(*BoardDevice(*ParseBoardPath("gw"), Root()), "/dev/ttyACM10");
  EXPECT_EQ(*BoardDevice(*ParseBoardPath("gw:/dev/ttyUSB3"), Root()), "/dev/ttyUSB3");
  Plug("ttyACM2", "1209", "0001");  // an older board
  EXPECT_EQ(FindBoards(Root()), (std::vector<std::string>{"/dev/ttyACM2", "/dev/ttyACM10"}));
  EXPECT_EQ(TheBoard(Root()).Reason(),
            "2 flux boards are plugged in (/dev/ttyACM2, /dev/ttyACM10): name one, as "
            "gw:/dev/ttyACM2");
  EXPECT_FALSE(BoardDevice(*ParseBoardPath("gw#1"), Root()));
}

}  // namespace
}  // namespace mirrox::host
