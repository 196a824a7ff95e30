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

// A 720 KB diskette in its own drive, and the sectors of one side.
class OneDiskette : public BoardMediumTest {
 protected:
  void Hold(std::vector<SimDamage> damage = {}) {
    BoardMediumTest::Hold(image, format, platform::k720, std::move(damage));
  }
  std::vector<uint8_t> Sector(uint8_t c, uint8_t h, uint8_t s) const {
    const size_t at = ((size_t{c} * 2 + h) * 9 + s - 1u) * kSectorBytes;
    return {image.begin() + static_cast<long>(at),
            image.begin() + static_cast<long>(at + kSectorBytes)};
  }
  static std::vector<AddressField> Fields(uint8_t c, uint8_t h) {
    std::vector<AddressField> fields;
    for (uint8_t s = 1; s <= 9; ++s) fields.push_back({c, h, s, 2});
    return fields;
  }
  const platform::DisketteFormat& format = testing::FormatOf(720);
  const std::vector<uint8_t> image = testing::MakeImage(format);
  std::vector<uint8_t> buffer = std::vector<uint8_t>(9 * kSectorBytes);
};

TEST_F(OneDiskette, DamageReadsAsAControllerTellsIt) {
  Hold({{2, 0, 5, SimDamage::kMissing},
        {3, 1, 2, SimDamage::kBadCrc},
        {4, 0, 7, SimDamage::kWeak},
        {5, 0, 3, SimDamage::kDeleted}});
  auto medium = Medium(Drives(), platform::k720, 0, true);
  EXPECT_EQ(medium->Read(2, 0, 1, 9, buffer.data()), platform::kStatusSectorNotFound);
  EXPECT_EQ(medium->Read(2, 0, 1, 4, buffer.data()), 0);
  bool deleted = true;
  EXPECT_EQ(medium->ReadSector(2, 0, 5, buffer.data(), deleted), platform::kStatusSectorNotFound);
  EXPECT_FALSE(deleted);
  // The bytes of a CRC error as the controller moved them.
  EXPECT_EQ(medium->Read(3, 1, 1, 9, buffer.data()), platform::kStatusCrcError);
  EXPECT_EQ(medium->ReadSector(3, 1, 2, buffer.data(), deleted), platform::kStatusCrcError);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kSectorBytes, Sector(3, 1, 2).begin()));
  // Weak bits fail every revolution; the bytes before them are what all agree on.
  EXPECT_EQ(medium->ReadSector(4, 0, 7, buffer.data(), deleted), platform::kStatusCrcError);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, Sector(4, 0, 7).begin()));
  EXPECT_EQ(medium->Read(4, 0, 1, 6, buffer.data()), 0);
  // Past a deleted mark, as the BIOS's skip flag has it: the side then runs short.
  EXPECT_EQ(medium->Read(5, 0, 1, 9, buffer.data()), platform::kStatusSectorNotFound);
  EXPECT_TRUE(std::equal(buffer.begin() + 2 * kSectorBytes, buffer.begin() + 3 * kSectorBytes,
                         Sector(5, 0, 4).begin()));
  EXPECT_EQ(medium->ReadSector(5, 0, 3, buffer.data(), deleted), 0);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kSectorBytes, Sector(5, 0, 3).begin()));
  // The rescue's revolutions: the first gave it; of a side not read last, none is known.
  EXPECT_EQ(medium->RevolutionOf(5, 0, 3), 1);
  EXPECT_EQ(medium->RevolutionOf(4, 0, 3), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(OneDiskette, ACopyCarriesTheSourcesDamage) {
  board.Attach(0, testing::DriveOfType(platform::k720));
  board.Insert(0, SimDiskette{});
  auto medium = Medium(Drives(), platform::k720);
  ASSERT_EQ(medium->Format(6, 1, Fields(6, 1), 0xF6, {250, true}), 0);
  ASSERT_EQ(medium->Write(6, 1, 1, 9, image.data()), 0);
  ASSERT_EQ(medium->Verify(6, 1, 1, 9), 0);
  const std::pair<uint8_t, platform::SectorOutcome> damage[] = {
      {2, platform::SectorOutcome::kBadData},
      {3, platform::SectorOutcome::kDeleted},
      {4, platform::SectorOutcome::kDeletedBadData},
      {5, platform::SectorOutcome::kNotFound},
      {6, platform::SectorOutcome::kNotRead}};
  for (const auto& [sector, outcome] : damage)
    EXPECT_TRUE(medium->KeepDamage(6, 1, sector, outcome));
  // Only the side just written can take it.
  EXPECT_FALSE(medium->KeepDamage(6, 0, 2, platform::SectorOutcome::kBadData));
  medium->Flush();
  const host::disk::Track side = testing::SideOfDrive(board, 0, format, platform::k720, 6, 1);
  std::map<uint8_t, disk::SectorState> states;
  for (const disk::Sector& sector : side.sectors) states[sector.id.record] = sector.state;
  const std::map<uint8_t, disk::SectorState> expected = {
      {1, disk::SectorState::kGood},    {2, disk::SectorState::kBadData},
      {3, disk::SectorState::kDeleted}, {4, disk::SectorState::kDeletedBadData},
      {7, disk::SectorState::kGood},    {8, disk::SectorState::kGood},
      {9, disk::SectorState::kGood}};
  EXPECT_EQ(states, expected);
  EXPECT_EQ(board.Written(0).size(), 2u);
}

TEST_F(OneDiskette, AWriteWithoutAFormatKeepsTheOtherSectors) {
  Hold();
  auto medium = Medium(Drives(), platform::k720);
  const std::vector<uint8_t> data(2 * kSectorBytes, 0xA5);
  ASSERT_EQ(medium->Write(7, 0, 3, 2, data.data()), 0);
  ASSERT_EQ(medium->Read(7, 0, 1, 9, buffer.data()), 0);
  for (uint8_t s = 1; s <= 9; ++s) {
    SCOPED_TRACE(s);
    const auto at = buffer.begin() + (s - 1) * kSectorBytes;
    if (s == 3 || s == 4) {
      EXPECT_TRUE(std::all_of(at, at + kSectorBytes, [](uint8_t b) { return b == 0xA5; }));
    } else {
      EXPECT_TRUE(std::equal(at, at + kSectorBytes, Sector(7, 0, s).begin()));
    }
  }
  EXPECT_EQ(medium->Write(7, 0, 9, 2, data.data()), platform::kStatusSectorNotFound);
}

TEST_F(OneDiskette, AProtectedDisketteTakesNoWrite) {
  Hold();
  board.Protect(0, true);
  auto medium = Medium(Drives(), platform::k720);
  EXPECT_TRUE(medium->WriteProtected());
  EXPECT_EQ(medium->Format(0, 0, Fields(0, 0), 0xF6, {250, true}), platform::kStatusWriteProtected);
  EXPECT_EQ(medium->Write(0, 0, 1, 1, image.data()), platform::kStatusWriteProtected);
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), 0);
  EXPECT_TRUE(board.Written(0).empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(OneDiskette, AnEmptyDriveIsNotReadyAndANewDisketteAChange) {
  board.Attach(0, testing::DriveOfType(platform::k720));
  auto medium = Medium(Drives(), platform::k720);
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), platform::kStatusNotReady);
  board.Insert(0, testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k720)));
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), platform::kStatusDisketteRemoved);
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(OneDiskette, ABlankDisketteHasNoAddressMarks) {
  board.Attach(0, testing::DriveOfType(platform::k720));
  board.Insert(0, SimDiskette{});
  auto medium = Medium(Drives(), platform::k720);
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), platform::kStatusAddressMark);
  EXPECT_EQ(medium->Write(0, 0, 1, 9, image.data()), platform::kStatusAddressMark);
  EXPECT_TRUE(board.Written(0).empty());
}

// Each ack the board can give a transfer, as the drive's status or a host fault.
TEST_F(OneDiskette, EachAckIsTheControllersStatusOrEndsTheRun) {
  struct Row {
    const char* name;
    testing::SimFault fault;
    bool write;
    uint8_t status;
    const char* error;  // the host error's end; empty: none
  } rows[] = {
      {"no track 0", {2, 3}, false, platform::kStatusSeekFailure, ""},
      {"bad cylinder", {2, 11}, false, platform::kStatusSeekFailure, ""},
      {"no index", {7, 2, 1, true}, false, platform::kStatusNotReady, ""},
      {"write protect", {8, 6}, true, platform::kStatusWriteProtected, ""},
      {"write without index", {8, 2, 1, true}, true, platform::kStatusNotReady, ""},
      {"overflow every time",
       {7, 4, 6, true},
       false,
       platform::kStatusNotReady,
       "the board answered a read with flux overflow"},
      {"underflow every time",
       {8, 5, 6, true},
       true,
       platform::kStatusNotReady,
       "the board answered a write with flux underflow"},
      {"bad command",
       {3, 1},
       false,
       platform::kStatusNotReady,
       "the board answered a seek with bad command"},
      {"no unit",
       {12, 9},
       false,
       platform::kStatusNotReady,
       "the board answered a seek with no such drive unit"},
      {"no bus",
       {6, 8},
       false,
       platform::kStatusNotReady,
       "the board answered a seek with no bus type set"},
      {"out of SRAM",
       {7, 12},
       false,
       platform::kStatusNotReady,
       "the board answered a read with out of SRAM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSimulator own;
    own.Attach(0, testing::DriveOfType(platform::k720));
    own.Insert(0, testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k720)));
    Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(own.Path());
    ASSERT_TRUE(line);
    Result<std::shared_ptr<BoardDrives>> drives =
        BoardDrives::Open(std::move(*line), FluxBus::kIbmPc);
    ASSERT_TRUE(drives);
    errors.clear();
    BoardSetting setting{
        "gw", 0, platform::k720, false, [this](const std::string& line) { errors.push_back(line); },
        {}};
    BoardMedium medium(std::move(*drives), setting);
    own.Inject(row.fault);
    if (row.write) {
      ASSERT_EQ(medium.Format(1, 0, Fields(1, 0), 0xF6, {250, true}), 0);
      EXPECT_EQ(medium.Write(1, 0, 1, 9, image.data()), row.status);
    } else {
      EXPECT_EQ(medium.Read(1, 0, 1, 9, buffer.data()), row.status);
    }
    if (*row.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], std::string("gw: ") + row.error);
      // The run ends: nothing more goes to the board.
      EXPECT_EQ(medium.Read(0, 0, 1, 9, buffer.data()), platform::kStatusNotReady);
      EXPECT_EQ(errors.size(), 1u);
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

TEST_F(OneDiskette, ABoardThatGoesAwayEndsTheRunOnce) {
  Hold();
  auto medium = Medium(Drives(), platform::k720);
  ASSERT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), 0);
  board.UnplugDuring(7);
  EXPECT_EQ(medium->Read(1, 0, 1, 9, buffer.data()), platform::kStatusNotReady);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("gw:" + board.Path() + ": the board went away: ", 0), 0u) << errors[0];
  EXPECT_EQ(medium->Write(1, 0, 1, 9, image.data()), platform::kStatusNotReady);
  EXPECT_FALSE(medium->WriteProtected());
  EXPECT_EQ(errors.size(), 1u);
}

// The flux is timed by the board's own sample clock, whatever it is.
TEST(BoardSampleClock, TheBoardsOwnClockTimesTheFlux) {
  SimOptions options;
  options.sampleHz = 84'000'000;
  BoardSimulator board(options);
  const platform::DisketteFormat& format = testing::FormatOf(1440);
  const std::vector<uint8_t> image = testing::MakeImage(format);
  Recorded recorded = testing::RecordedIn(platform::k1440);
  recorded.sampleHz = options.sampleHz;
  board.Attach(0, testing::DriveOfType(platform::k1440));
  board.Insert(0, testing::DisketteOfImage(image, format, recorded));
  Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(board.Path());
  ASSERT_TRUE(line);
  Result<std::shared_ptr<BoardDrives>> drives =
      BoardDrives::Open(std::move(*line), FluxBus::kIbmPc);
  ASSERT_TRUE(drives);
  EXPECT_EQ((*drives)->SampleHz(), options.sampleHz);
  BoardMedium medium(std::move(*drives), {"gw", 0, platform::k1440, false, {}, {}});
  std::vector<uint8_t> side(18 * kSectorBytes);
  ASSERT_EQ(medium.Read(40, 1, 1, 18, side.data()), 0);
  EXPECT_TRUE(std::equal(side.begin(), side.end(), image.begin() + 81 * 18 * kSectorBytes));
}

TEST_F(OneDiskette, AFortyTrackDriveIsNeverSteppedPastItsStop) {
  const platform::DisketteFormat& small = testing::FormatOf(360);
  BoardMediumTest::Hold(testing::MakeImage(small), small, platform::k360);
  auto medium = Medium(Drives(), platform::k360);
  ASSERT_EQ(medium->Read(39, 1, 1, 9, buffer.data()), 0);
  EXPECT_EQ(medium->Read(42, 0, 1, 9, buffer.data()), platform::kStatusSeekFailure);
  EXPECT_EQ(medium->Read(79, 0, 1, 9, buffer.data()), platform::kStatusSeekFailure);
  EXPECT_LE(board.HighestTrack(0), 41);
}

TEST_F(OneDiskette, TheMotorTurnsForAPassAndStopsAtItsEnd) {
  Hold();
  board.Attach(1, testing::DriveOfType(platform::k720));
  board.Insert(1, testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k720)));
  std::shared_ptr<BoardDrives> drives = Drives();
  auto a = Medium(drives, platform::k720, 0);
  auto b = Medium(drives, platform::k720, 1);
  EXPECT_FALSE(board.MotorOn(0));
  ASSERT_EQ(a->Read(0, 0, 1, 9, buffer.data()), 0);
  ASSERT_EQ(a->Read(0, 1, 1, 9, buffer.data()), 0);
  EXPECT_TRUE(board.MotorOn(0));
  const uint32_t motors = board.Commands(6);
  // The other drive's pass ends this one's.
  ASSERT_EQ(b->Read(0, 0, 1, 9, buffer.data()), 0);
  EXPECT_FALSE(board.MotorOn(0));
  EXPECT_TRUE(board.MotorOn(1));
  EXPECT_EQ(board.Commands(6), motors + 2);
  b->Flush();
  EXPECT_FALSE(board.MotorOn(1));
  ASSERT_EQ(a->Read(1, 0, 1, 9, buffer.data()), 0);
  a.reset();
  EXPECT_FALSE(board.MotorOn(0));
}

TEST_F(OneDiskette, OnTheShugartBusOneMotorTurnsBothDrives) {
  Hold();
  board.Attach(1, testing::DriveOfType(platform::k720));
  board.Insert(1, testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k720)));
  std::shared_ptr<BoardDrives> drives = Drives(FluxBus::kShugart);
  auto a = Medium(drives, platform::k720, 0);
  auto b = Medium(drives, platform::k720, 1);
  ASSERT_EQ(a->Read(0, 0, 1, 9, buffer.data()), 0);
  const uint32_t motors = board.Commands(6);
  ASSERT_EQ(b->Read(0, 0, 1, 9, buffer.data()), 0);
  EXPECT_EQ(board.Commands(6), motors);
  b->Flush();
  EXPECT_FALSE(board.MotorOn(0));
}

}  // namespace
}  // namespace mirrox::host
