// The drive time of whole copies at a flux board, through the simulated
// board's clock, against the rotational floor: one revolution for each track
// side read, one for each side written and one for each side verified, and
// the head's steps and settling between cylinders. The host's own time
// between the board's replies counts, as a real drive keeps turning while
// the host decodes. And the program's own CPU time per track side.
//
// Usage: board_bench MIRROX IMAGE-1440 IMAGE-360

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/board_diskettes.h"
#include "support/board_simulator.h"

extern char** environ;

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using testing::BoardSimulator;

struct Run {
  int code = -1;
  double cpuMs = 0;
};

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// mirrox with `arguments` in `dir`, its output thrown away; its exit code and
// the CPU time it took, user and system.
Run Mirrox(const std::string& binary, const std::string& dir, const std::string& arguments) {
  const std::string command =
      "cd '" + dir + "' && exec '" + binary + "' " + arguments + " </dev/null >out.txt 2>err.txt";
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return {};
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

struct Floor {
  uint32_t revolutions;  // read, written and verified
  uint16_t rpm;
  uint32_t moves;  // from one cylinder to the next
  uint8_t stepsPerMove;
};

double FloorMs(const Floor& floor, const testing::SimDelays& delays) {
  const double revolution_ms = 60'000.0 / floor.rpm;
  const double move_ms = floor.stepsPerMove * delays.stepUs / 1000.0 + delays.settleMs;
  return floor.revolutions * revolution_ms + floor.moves * move_ms;
}

// One line of figures; the ratio to the floor.
double Report(const char* what, const BoardSimulator& board, uint64_t drive_us, const Floor& floor,
              const Run& run, uint32_t sides, double goal) {
  const double floor_ms = FloorMs(floor, board.Delays());
  const double drive_ms = static_cast<double>(drive_us) / 1000;
  const double ratio = drive_ms / floor_ms;
  std::printf("  %-44s %6.2f s  floor %6.2f s  %.3f x%s  CPU %.2f ms a side%s\n", what,
              drive_ms / 1000, floor_ms / 1000, ratio,
              goal > 0 ? (ratio <= goal ? " (goal met)" : " (goal missed)") : "", run.cpuMs / sides,
              run.code == 0 ? "" : "  (the run failed)");
  return ratio;
}

testing::SimOptions Options() {
  testing::SimOptions options;
  options.hostTimeCounts = true;
  return options;
}

int Bench(const std::string& binary, const std::string& image_1440, const std::string& image_360) {
  const std::string dir =
      fs::temp_directory_path() / ("mirrox-board-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(image_1440, dir + "/master.img", fs::copy_options::overwrite_existing);
  const platform::DisketteFormat& hd = *platform::FormatOfBytes(fs::file_size(image_1440));
  const platform::DisketteFormat& dd = *platform::FormatOfBytes(fs::file_size(image_360));
  const uint32_t hd_sides = uint32_t{hd.tracks} * hd.heads;
  const uint32_t dd_sides = uint32_t{dd.tracks} * dd.heads;
  std::printf("  (%u MHz sample clock, the board's own delays)\n", Options().sampleHz / 1'000'000);
  std::pair<double, double> read;  // the read's ratio to its floor, its CPU a side

  {
    BoardSimulator board(Options());
    board.Attach(0, testing::DriveOfType(platform::k1440));
    board.Insert(
        0, testing::DisketteOfImage(Bytes(image_1440), hd, testing::RecordedIn(platform::k1440)));
    const uint64_t start = board.ClockUs();
    const Run run =
        Mirrox(binary, dir, "--drive A=gw:" + board.Path() + " --drive B=copy.img --batch A: B:");
    const double ratio = Report("1.44 MB read to an image", board, board.ClockUs() - start,
                                {hd_sides, 300, hd.tracks - 1u, 1}, run, hd_sides, 1.15);
    read = {ratio, run.cpuMs / hd_sides};
  }
  {
    BoardSimulator board(Options());
    board.Attach(1, testing::DriveOfType(platform::k1440));
    board.Insert(1, testing::SimDiskette{});
    const uint64_t start = board.ClockUs();
    const Run run = Mirrox(
        binary, dir, "--drive A=master.img --drive B=gw:" + board.Path() + " --batch A: B: /V");
    Report("1.44 MB written, formatted on the fly, /V", board, board.ClockUs() - start,
           {2 * hd_sides, 300, hd.tracks - 1u, 1}, run, hd_sides, 0);
  }
  {
    BoardSimulator board(Options());
    board.Attach(0, testing::DriveOfType(platform::k1200));
    board.Insert(
        0, testing::DisketteOfImage(Bytes(image_360), dd, testing::RecordedIn(platform::k1200)));
    board.Attach(1, testing::DriveOfType(platform::k1200));
    board.Insert(1, testing::SimDiskette{});
    const uint64_t start = board.ClockUs();
    const std::string gw = "gw:" + board.Path();
    const Run run = Mirrox(binary, dir,
                           "--drive A=" + gw + " --drive B=" + gw +
                               " --drive-type A=1200 --drive-type B=1200 --batch A: B: /V");
    Report("360 KB copy between 1.2 MB drives, /V", board, board.ClockUs() - start,
           {3 * dd_sides, 360, 2 * (dd.tracks - 1u), 2}, run, 2 * dd_sides, 0);
  }
  fs::remove_all(dir);
  std::printf("read: %.3f x %.2f ms\n", read.first, read.second);
  return 0;
}

}  // namespace
}  // namespace mirrox

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: board_bench MIRROX IMAGE-1440 IMAGE-360\n");
    return 2;
  }
  return mirrox::Bench(std::filesystem::absolute(argv[1]), argv[2], argv[3]);
}
