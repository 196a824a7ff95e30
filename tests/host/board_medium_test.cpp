// A PC drive on a flux board as a medium: every format read and written
// through the simulated board (the written flux decoded back and compared),
// damage both ways, the drive's statuses from the board's acks, its limits
// and its motor.

#include "host/media/board_medium.h"

#include <gtest/gtest.h>

#include "support/board_diskettes.h"
#include "support/board_simulator.h"
#include "support/images.h"

namespace mirrox::host {
namespace {

using platform::AddressField;
using platform::kSectorBytes;
using testing::BoardSimulator;
using testing::Recorded;
using testing::SimDamage;
using testing::SimDiskette;
using testing::SimOptions;

struct Case {
  uint16_t kiloBytes;
  uint8_t driveType;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::to_string(info.param.kiloBytes) + "KBin" +
         std::to_string(platform::DriveTypeOf(info.param.driveType)->kiloBytes) + "KBdrive";
}

// Every format in its own drive, and the 40-track ones in a 1.2 MB drive too.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    cases.push_back({format.kiloBytes, platform::OwnDriveOf(format).type});
    if (format.tracks == 40) cases.push_back({format.kiloBytes, platform::k1200});
  }
  return cases;
}

class BoardMediumTest : public ::testing::Test {
 protected:
  std::shared_ptr<BoardDrives> Drives(FluxBus bus = FluxBus::kIbmPc) {
    Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(board.Path());
    EXPECT_TRUE(line) << line.Reason();
    Result<std::shared_ptr<BoardDrives>> drives = BoardDrives::Open(std::move(*line), bus);
    EXPECT_TRUE(drives) << drives.Reason();
    return drives ? *drives : nullptr;
  }
  std::unique_ptr<BoardMedium> Medium(std::shared_ptr<BoardDrives> drives, uint8_t drive_type,
                                      uint8_t unit = 0, bool rescue = false) {
    BoardSetting setting{"gw:" + board.Path(),
                         unit,
                         drive_type,
                         rescue,
                         [this](const std::string& line) { errors.push_back(line); },
                         [this](const std::string& line) { unsaved.push_back(line); }};
    return std::make_unique<BoardMedium>(std::move(drives), std::move(setting));
  }
  // The drive of that type at unit 0 holding the image.
  void Hold(const std::vector<uint8_t>& image, const platform::DisketteFormat& format,
            uint8_t drive_type, std::vector<SimDamage> damage = {}) {
    board.Attach(0, testing::DriveOfType(drive_type));
    board.Insert(0, testing::DisketteOfImage(
                        image, format, Recorded{drive_type, 72'000'000, 7, std::move(damage)}));
  }

  BoardSimulator board;
  std::vector<std::string> errors;
  std::vector<std::string> unsaved;
};

class EveryFormat : public BoardMediumTest, public ::testing::WithParamInterface<Case> {
 protected:
  const platform::DisketteFormat& format = testing::FormatOf(GetParam().kiloBytes);
  const uint8_t type = GetParam().driveType;
  const std::vector<uint8_t> image = testing::MakeImage(format);
  const size_t side_bytes = size_t{format.sectorsPerTrack} * kSectorBytes;
};

TEST_P(EveryFormat, ReadsEachSideAsTheImageHasIt) {
  Hold(image, format, type);
  auto medium = Medium(Drives(), type);
  std::vector<uint8_t> read;
  std::vector<uint8_t> side(side_bytes);
  for (uint8_t c = 0; c < format.tracks; ++c) {
    for (uint8_t h = 0; h < format.heads; ++h) {
      ASSERT_EQ(medium->Read(c, h, 1, format.sectorsPerTrack, side.data()), 0)
          << "cylinder " << int{c} << " head " << int{h};
      read.insert(read.end(), side.begin(), side.end());
    }
  }
  EXPECT_TRUE(read == image);
  EXPECT_EQ(medium->TrackRecording(0, 0).kbps, platform::DataRateIn(format, type));
  EXPECT_TRUE(errors.empty());
  // A 40-track diskette in an 80-track drive: every other head position.
  const bool doubled = format.tracks == 40 && type == platform::k1200;
  EXPECT_EQ(board.HighestTrack(0), doubled ? 78 : format.tracks - 1);
}

TEST_P(EveryFormat, WritesEachSideWithItsFormatInOnePass) {
  board.Attach(0, testing::DriveOfType(type));
  board.Insert(0, SimDiskette{});
  auto medium = Medium(Drives(), type);
  const platform::Recording recording = platform::StandardRecording(type, format.sectorsPerTrack);
  for (uint8_t c = 0; c < format.tracks; ++c) {
    for (uint8_t h = 0; h < format.heads; ++h) {
      SCOPED_TRACE("cylinder " + std::to_string(c) + " head " + std::to_string(h));
      std::vector<AddressField> fields;
      for (uint8_t s = 1; s <= format.sectorsPerTrack; ++s) fields.push_back({c, h, s, 2});
      ASSERT_EQ(medium->Format(c, h, fields, 0xF6, recording), 0);
      ASSERT_EQ(medium->Verify(c, h, 1, format.sectorsPerTrack), 0);
      const size_t offset = (size_t{c} * format.heads + h) * side_bytes;
      ASSERT_EQ(medium->Write(c, h, 1, format.sectorsPerTrack, image.data() + offset), 0);
      ASSERT_EQ(medium->Verify(c, h, 1, format.sectorsPerTrack), 0);
    }
  }
  medium->CopyEnds();
  EXPECT_FALSE(board.MotorOn(0));
  // One write per side: the format went down with the data.
  EXPECT_EQ(board.Written(0).size(), size_t{format.tracks} * format.heads);
  std::vector<std::string> problems;
  EXPECT_TRUE(testing::ImageOfDrive(board, 0, format, type, &problems) == image);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace mirrox::host
