// The built mirrox at a flux board: the simulated board answers on a
// pseudo-terminal, which the run opens as it opens /dev/ttyACM0. Every
// format read to an image and written from one (decoded back from the flux
// the board holds), damage both ways under --rescue, the board's errors,
// and the ends of a run that leave the motor off and the device free.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "e2e/binary_run.h"
#include "host/archives/imagedisk.h"
#include "support/board_diskettes.h"
#include "support/board_simulator.h"
#include "support/imagedisk_files.h"
#include "support/images.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using testing::BoardSimulator;
using testing::SimDiskette;

constexpr uint8_t kReadFlux = 7;
constexpr uint8_t kWriteFlux = 8;

std::string TypeName(uint8_t drive_type) {
  return std::to_string(platform::DriveTypeOf(drive_type)->kiloBytes);
}

class BoardBinaryTest : public BinaryTest {
 protected:
  std::string Gw(const std::string& unit = "") const { return "gw:" + board.Path() + unit; }
  void Hold(uint8_t unit, uint8_t drive_type, std::optional<SimDiskette> diskette) {
    board.Attach(unit, testing::DriveOfType(drive_type));
    if (diskette) board.Insert(unit, std::move(*diskette));
  }
  // The run started, not waited for: its process, which is mirrox itself.
  pid_t Start(const std::string& arguments) {
    fs::create_directories(tmp);
    const std::string command = "cd '" + work.path().string() + "' && TMPDIR='" + tmp.string() +
                                "' exec '" + MIRROX_BINARY + "' " + arguments +
                                " </dev/null >out.txt 2>err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  BoardSimulator board;
};

struct Case {
  uint16_t kiloBytes;
  uint8_t driveType;
};

class EveryFormatAtABoard : public BoardBinaryTest, public ::testing::WithParamInterface<Case> {
 protected:
  const platform::DisketteFormat& format = testing::FormatOf(GetParam().kiloBytes);
  const uint8_t type = GetParam().driveType;
  const std::vector<uint8_t> image = testing::MakeImage(format, "FLUX");
};

TEST_P(EveryFormatAtABoard, ReadToAnImage) {
  Hold(0, type, testing::DisketteOfImage(image, format, testing::RecordedIn(type)));
  // The image's drive of the board's type, which holds the format as well.
  const Result r =
      Run("--drive A=" + Gw() + " --drive B=copy.img --drive-type A=" + TypeName(type) +
          " --drive-type B=" + TypeName(type) + " --batch A: B:");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(testing::ReadBytes(Path("copy.img")), image);
  EXPECT_FALSE(board.MotorOn(0));
  EXPECT_FALSE(board.Held());
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_P(EveryFormatAtABoard, WrittenFromAnImageAndVerified) {
  testing::WriteBytes(Path("master.img"), image);
  Hold(1, type, SimDiskette{});
  const Result r =
      Run("--drive A=master.img --drive B=" + Gw() + " --drive-type A=" + TypeName(type) +
          " --drive-type B=" + TypeName(type) + " --batch A: B: /V");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Formatting while copying"), std::string::npos);
  std::vector<std::string> problems;
  EXPECT_TRUE(testing::ImageOfDrive(board, 1, format, type, &problems) == image);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_FALSE(board.MotorOn(1));
  EXPECT_FALSE(board.Held());
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    cases.push_back({format.kiloBytes, platform::OwnDriveOf(format).type});
    if (format.tracks == 40) cases.push_back({format.kiloBytes, platform::k1200});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormatAtABoard, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.param.kiloBytes) + "KBin" +
                                  TypeName(info.param.driveType) + "KBdrive";
                         });

TEST_F(BoardBinaryTest, BothDrivesOfACopyOnOneBoard) {
  const platform::DisketteFormat& format = testing::FormatOf(360);
  const std::vector<uint8_t> image = testing::MakeImage(format);
  Hold(0, platform::k1200,
       testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k1200)));
  Hold(1, platform::k360, SimDiskette{});
  const Result r = Run("--drive A=" + Gw() + " --drive B=" + Gw() +
                       " --drive-type A=1200 --drive-type B=360 --batch A: B: /V");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(testing::ImageOfDrive(board, 1, format, platform::k360) == image);
  EXPECT_LE(board.HighestTrack(1), 41);
  // One unit given to two drives is refused.
  const Result twice = Run("--drive A=" + Gw("#1") + " --drive B=" + Gw() + " --batch A: B:");
  EXPECT_EQ(twice.code, 2);
  EXPECT_EQ(twice.err,
            "mirrox: drive B: " + Gw() + ": the same file is given to the drives twice\n");
}

TEST_F(BoardBinaryTest, ADeviceThatIsNoBoardIsRefusedBeforeAnythingIsWritten) {
  testing::WriteBytes(Path("master.img"), testing::MakeImage(testing::FormatOf(1440)));
  board.Silence();
  const Result r = Run("--drive A=master.img --drive B=" + Gw() + " --batch A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mirrox: drive B: " + Gw() + ": not a flux board: no answer within 2 s\n");
  EXPECT_EQ(board.Commands(1), 0u);
  const Result none = Run("--drive A=gw --drive B=copy.img --batch A: B:");
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err,
            "mirrox: drive A: gw: no flux board is plugged in (no serial device of USB id "
            "1209:4d69 or 1209:0001)\n");
  EXPECT_EQ(Run("--drive A=gw#2 --drive B=copy.img --batch A: B:").err,
            "mirrox: drive A: gw#2: the drive unit after # is 0 to 1\n");
  EXPECT_FALSE(fs::exists(Path("copy.img")));
}

// A protected target in a real drive waits for the person to change the
// diskette, which the board's drive shows by an index gone and back.
TEST_F(BoardBinaryTest, AProtectedTargetIsChangedForAnotherAndTheChangeIsSeen) {
  const platform::DisketteFormat& format = testing::FormatOf(720);
  const std::vector<uint8_t> image = testing::MakeImage(format);
  testing::WriteBytes(Path("master.img"), image);
  SimDiskette protected_diskette;
  protected_diskette.writeProtected = true;
  Hold(1, platform::k720, protected_diskette);
  const pid_t pid =
      Start("--drive A=master.img --drive B=" + Gw() + " --drive-type B=720 --batch A: B:");
  const auto waited = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) ::usleep(10'000);
    return done();
  };
  ASSERT_TRUE(waited([&] {
    return Text(Path("err.txt")).find("waiting for a diskette change in B:") != std::string::npos;
  })) << Text(Path("err.txt"));
  EXPECT_TRUE(board.Written(1).empty());
  board.Eject(1);
  const uint32_t looks = board.Commands(kReadFlux);
  ASSERT_TRUE(waited([&] { return board.Commands(kReadFlux) >= looks + 2; }));
  board.Insert(1, SimDiskette{});
  EXPECT_EQ(Wait(pid), 0) << Text(Path("err.txt"));
  EXPECT_NE(Text(Path("out.txt")).find("Target diskette is write-protected"), std::string::npos)
      << Text(Path("out.txt"));
  EXPECT_TRUE(testing::ImageOfDrive(board, 1, format, platform::k720) == image);
  EXPECT_FALSE(board.MotorOn(1));
  EXPECT_FALSE(board.Held());
}

// The board gone in the middle: the run ends with a host error, the source
// untouched, an existing target image as the other kinds leave it.
TEST_F(BoardBinaryTest, AnUnpluggedBoardEndsTheRunAndLosesNothing) {
  const platform::DisketteFormat& format = testing::FormatOf(1440);
  const std::vector<uint8_t> image = testing::MakeImage(format);
  Hold(0, platform::k1440,
       testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k1440)));
  const std::vector<uint8_t> old = testing::MakeImage(format, "OLD", 9);
  testing::WriteBytes(Path("copy.img"), old);
  board.UnplugDuring(kReadFlux, 40);
  Result r = Run("--drive A=" + Gw() + " --drive B=copy.img --batch A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "mirrox: A: " + Gw() + ": the board went away: Input/output error\n");
  EXPECT_EQ(testing::ReadBytes(Path("copy.img")), old);
  EXPECT_TRUE(TmpIsEmpty());

  BoardSimulator target;
  target.Attach(1, testing::DriveOfType(platform::k1440));
  target.Insert(1, SimDiskette{});
  target.UnplugDuring(kWriteFlux, 40);
  testing::WriteBytes(Path("master.img"), image);
  r = Run("--drive A=master.img --drive B=gw:" + target.Path() + " --batch A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "mirrox: B: gw:" + target.Path() + ": the board went away: Input/output error\n");
  EXPECT_EQ(testing::ReadBytes(Path("master.img")), image);
  EXPECT_EQ(target.Written(1).size(), 40u);
}

// A signal mid-pass ends the run through its exit chain: the motor stops at
// once, not when the board's watchdog would, and the device is free again.
TEST_F(BoardBinaryTest, SignalsLeaveTheMotorOffAndTheDeviceFree) {
  const platform::DisketteFormat& format = testing::FormatOf(1440);
  const std::vector<uint8_t> image = testing::MakeImage(format);
  testing::WriteBytes(Path("master.img"), image);
  Hold(0, platform::k1440,
       testing::DisketteOfImage(image, format, testing::RecordedIn(platform::k1440)));
  Hold(1, platform::k1440, SimDiskette{});
  struct Row {
    const char* signal;
    int number;
    uint8_t opcode;  // the command during which it comes
    std::string drives;
  } rows[] = {
      {"TERM", SIGTERM, kReadFlux, "--drive A=" + Gw() + " --drive B=copy.img"},
      {"INT", SIGINT, kWriteFlux, "--drive A=master.img --drive B=" + Gw()},
      {"HUP", SIGHUP, kReadFlux, "--drive A=" + Gw() + " --drive B=" + Gw()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.signal);
    pid_t pid = 0;
    board.When(row.opcode, board.Commands(row.opcode) + 30,
               [&pid, &row] { ::kill(pid, row.number); });
    pid = Start(row.drives + " --batch A: B:");
    EXPECT_EQ(Wait(pid), 128 + row.number);
    EXPECT_EQ(Text(Path("err.txt")), std::string("mirrox: ended by SIG") + row.signal + "\n");
    EXPECT_FALSE(board.MotorOn(0));
    EXPECT_FALSE(board.MotorOn(1));
    EXPECT_FALSE(board.Held());
    EXPECT_TRUE(TmpIsEmpty());
  }
  EXPECT_EQ(testing::ReadBytes(Path("master.img")), image);
}

// Under --rescue a damaged diskette's damage goes to the copy as the rescue
// keeps it, and a damaged source's onto the board's diskette.
TEST_F(BoardBinaryTest, DamageEachWayUnderRescue) {
  using State = host::disk::SectorState;
  const platform::DisketteFormat& format = testing::FormatOf(720);
  const std::vector<uint8_t> original = testing::MakeImage(format);
  static constexpr testing::Damage kDamage[] = {
      {5, 0, 3, State::kNotFound},
      {9, 1, 7, State::kBadData},
      {12, 0, 2, State::kDeleted},
      {13, 1, 4, State::kDeletedBadData},
  };
  host::disk::Image damaged = testing::Damaged(testing::ImageDiskOf(original, 2, 9), kDamage);
  Hold(0, platform::k720,
       testing::DisketteOfImageDisk(damaged, testing::RecordedIn(platform::k720)));
  Result r = Run("--rescue=1 --drive A=" + Gw() +
                 " --drive-type A=720 --drive B=copy.imd --batch A: B: /S");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find(" - Track 5, Head 0: sector 3 lost (Sector not found)\n"), std::string::npos)
      << r.out;
  host::disk::Image copy = *host::imagedisk::Parse(testing::ReadBytes(Path("copy.imd")));
  for (const testing::Damage& d : kDamage) {
    SCOPED_TRACE(std::to_string(d.cylinder) + "/" + std::to_string(d.head) + "/" +
                 std::to_string(d.id));
    const auto& kept = testing::SectorOf(copy, d.cylinder, d.head, d.id);
    EXPECT_EQ(kept.state, d.state);
    EXPECT_EQ(kept.data, testing::SectorOf(damaged, d.cylinder, d.head, d.id).data);
  }

  // Onto a raw image, the lost sectors in its mapfile as GNU ddrescue reads it.
  r = Run("--rescue=1 --map copy.map --drive A=" + Gw() +
          " --drive-type A=720 --drive B=copy.img --batch A: B: /S");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_EQ(Tool("ddrescuelog -b512 -l- '" + Path("copy.map") + "'"), "0:92\n177\n246\n");

  testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(damaged));
  Hold(1, platform::k720, SimDiskette{});
  r = Run("--rescue=1 --drive A=damaged.imd --drive B=" + Gw() +
          " --drive-type B=720 --batch A: B: /S");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_EQ(r.out.find("not the original"), std::string::npos) << r.out;
  const std::pair<testing::Damage, host::disk::SectorState> written[] = {
      {kDamage[0], host::disk::SectorState::kNotFound},
      {kDamage[1], host::disk::SectorState::kBadData},
      {kDamage[2], host::disk::SectorState::kDeleted},
      {kDamage[3], host::disk::SectorState::kDeletedBadData},
  };
  for (const auto& [d, state] : written) {
    SCOPED_TRACE(std::to_string(d.cylinder) + "/" + std::to_string(d.head) + "/" +
                 std::to_string(d.id));
    const host::disk::Track side =
        testing::SideOfDrive(board, 1, format, platform::k720, d.cylinder, d.head);
    const auto sector =
        std::find_if(side.sectors.begin(), side.sectors.end(),
                     [id = d.id](const host::disk::Sector& s) { return s.id.record == id; });
    if (state == host::disk::SectorState::kNotFound) {
      EXPECT_EQ(sector, side.sectors.end());
    } else {
      ASSERT_NE(sector, side.sectors.end());
      EXPECT_EQ(sector->state, state);
      EXPECT_EQ(sector->data, testing::SectorOf(damaged, d.cylinder, d.head, d.id).data);
    }
  }
}

}  // namespace
}  // namespace mirrox
