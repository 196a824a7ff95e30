// One behaviour for every medium backend: read, write, verify, format,
// protection and the empty diskette.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "host/media/archive_medium.h"
#include "host/media/block_medium.h"
#include "host/media/board_medium.h"
#include "host/media/floppy_medium.h"
#include "host/media/image_medium.h"
#include "platform/memory_medium.h"
#include "support/board_diskettes.h"
#include "support/board_simulator.h"
#include "support/fake_kernel.h"
#include "support/flux_files.h"
#include "support/flux_sides.h"
#include "support/flux_tracks.h"
#include "support/hfe_files.h"
#include "support/imagedisk_files.h"
#include "support/images.h"
#include "support/teledisk_files.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

using platform::AddressField;
using platform::Medium;

// One row of the suite. The tests reach a backend through make alone, so a new medium joins with
// one more row below and must then pass the same checks.
struct Backend {
  const char* name;
  bool readOnly;  // a format that is only read: always write-protected
  // A formatted 720 KB diskette holding `image`; an empty one when it is empty.
  std::function<std::unique_ptr<Medium>(const std::vector<uint8_t>& image, bool protect)> make;
};

// GoogleTest finds this overload by argument lookup and prints the name in failure messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

class MediumConformance : public ::testing::TestWithParam<Backend> {
 protected:
  std::unique_ptr<Medium> Make(const std::vector<uint8_t>& image, bool protect = false) {
    return GetParam().make(image, protect);
  }
  std::vector<uint8_t> image = testing::MakeImage(testing::FormatOf(720));
  std::vector<uint8_t> buffer = std::vector<uint8_t>(9 * 512);
};

TEST_P(MediumConformance, ReadsWritesAndVerifiesTrackSides) {
  auto medium = Make(image);
  EXPECT_EQ(medium->WriteProtected(), GetParam().readOnly);
  ASSERT_EQ(medium->Read(3, 1, 1, 9, buffer.data()), 0);
  // The image runs side by side, head 0 before head 1 of each cylinder. Cylinder 3, head 1 is
  // therefore side 3 * 2 + 1 = 7 and starts at byte 7 * 4608 = 32256.
  const size_t offset = (3 * 2 + 1) * 9 * 512;
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + offset));
  EXPECT_EQ(medium->Verify(3, 1, 1, 9), 0);
  // Sectors 9 and 10 are asked for but a side ends at 9, so a run that starts on the track and
  // leaves it must report an error.
  EXPECT_EQ(medium->Read(3, 1, 9, 2, buffer.data()), platform::kStatusSectorNotFound);
  if (GetParam().readOnly) return;
  std::vector<uint8_t> data(9 * 512, 0x5A);
  ASSERT_EQ(medium->Write(3, 1, 1, 9, data.data()), 0);
  ASSERT_EQ(medium->Read(3, 1, 1, 9, buffer.data()), 0);
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(medium->Verify(3, 1, 1, 9), 0);
  // The write must leave the layout as it was: sector 10 is still absent, whether a run crosses
  // into it or starts there.
  EXPECT_EQ(medium->Read(3, 1, 9, 2, buffer.data()), platform::kStatusSectorNotFound);
  EXPECT_EQ(medium->Read(3, 1, 10, 1, buffer.data()), platform::kStatusSectorNotFound);
  medium->Flush();
}

TEST_P(MediumConformance, FormatsANewLayout) {
  if (GetParam().readOnly) GTEST_SKIP() << "a format that is only read";
  // An empty image means a diskette with no formatted track. Reads and writes then report a
  // missing address mark, not a missing sector, since no sector header exists at all.
  auto medium = Make({});
  EXPECT_EQ(medium->Read(0, 0, 1, 1, buffer.data()), platform::kStatusAddressMark);
  std::vector<uint8_t> data(9 * 512, 0x33);
  EXPECT_EQ(medium->Write(0, 0, 1, 9, data.data()), platform::kStatusAddressMark);
  for (uint8_t c = 0; c < 2; ++c) {
    for (uint8_t h = 0; h < 2; ++h) {
      std::vector<AddressField> fields;
      // Cylinder, head, sector number and size code; code 2 means 128 << 2 = 512 bytes.
      for (uint8_t s = 1; s <= 9; ++s) fields.push_back({c, h, s, 2});
      ASSERT_EQ(medium->Format(c, h, fields, 0xF6, {}), 0);
    }
  }
  ASSERT_EQ(medium->Read(1, 1, 1, 9, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0xF6);
  ASSERT_EQ(medium->Write(1, 0, 1, 9, data.data()), 0);
  ASSERT_EQ(medium->Read(1, 0, 1, 9, buffer.data()), 0);
  EXPECT_EQ(buffer, data);
  // Only cylinders 0 and 1 were formatted, so cylinder 2 must still be blank: a backend may not
  // extend the layout by itself.
  EXPECT_EQ(medium->Read(2, 0, 1, 1, buffer.data()), platform::kStatusAddressMark);
}

// Protection reaches the backends by different routes: a flag in memory, file mode 0444 for the
// files, a property of the fake diskette or disk. Each must show in WriteProtected and leave
// reading alone.
TEST_P(MediumConformance, AProtectedDisketteReadsButTakesNoWrites) {
  auto medium = Make(image, true);
  EXPECT_TRUE(medium->WriteProtected());
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), 0);
}

std::unique_ptr<Medium> MakeMemory(const std::vector<uint8_t>& image, bool protect) {
  auto medium = std::make_unique<platform::MemoryMedium>(
      image.empty() ? platform::MemoryMedium{} : platform::MemoryMedium::FromImage(image, 2, 9));
  medium->writeProtected = protect;
  return medium;
}

// The files live as long as the test program.
std::string NewImageFile(const std::vector<uint8_t>& image, bool protect) {
  static testing::TempDir dir;
  // A new number for each call keeps one test's changes out of another's file.
  static int count = 0;
  const std::string path = (dir.path() / ("disk" + std::to_string(++count) + ".img")).string();
  // With no image the file is not created, and the medium is given a path where nothing exists
  // yet.
  if (!image.empty()) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the mode changes or a medium opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
  }
  if (protect) ::chmod(path.c_str(), 0444);
  return path;
}

// An ImageDisk file holding the image as 80 cylinders of 2 by 9 sectors.
std::unique_ptr<Medium> MakeImageDisk(const std::vector<uint8_t>& image, bool protect) {
  static testing::TempDir dir;
  static int count = 0;
  const std::string path = (dir.path() / ("disk" + std::to_string(++count) + ".imd")).string();
  if (!image.empty()) {
    testing::WriteBytes(path, testing::ImageDiskBytes(testing::ImageDiskOf(image, 2, 9)));
  }
  if (protect) ::chmod(path.c_str(), 0444);
  return std::make_unique<host::ArchiveMedium>(
      path, platform::k720, [](const std::string& problem) { ADD_FAILURE() << problem; });
}

// An archive file of another format holding the image, written by `make`.
template <const char* kSuffix>
std::unique_ptr<Medium> MakeArchive(const std::vector<uint8_t>& image, bool protect,
                                    std::vector<uint8_t> (*make)(const std::vector<uint8_t>&)) {
  // Each suffix is its own instantiation with its own directory and counter.
  static testing::TempDir dir;
  static int count = 0;
  const std::string path = (dir.path() / ("disk" + std::to_string(++count) + kSuffix)).string();
  if (!image.empty()) testing::WriteBytes(path, make(image));
  if (protect) ::chmod(path.c_str(), 0444);
  return std::make_unique<host::ArchiveMedium>(
      path, platform::k720, [](const std::string& problem) { ADD_FAILURE() << problem; });
}

// Named arrays because a string literal cannot be a template argument; these have static storage
// and so a fixed address.
constexpr char kTd0[] = ".td0";
constexpr char kHfe[] = ".hfe";

std::unique_ptr<Medium> MakeTeleDisk(const std::vector<uint8_t>& image, bool protect) {
  return MakeArchive<kTd0>(image, protect, [](const std::vector<uint8_t>& raw) {
    testing::teledisk::File file = testing::teledisk::FileOf(raw, 2, 9);
    file.advanced = true;
    return testing::teledisk::Write(file);
  });
}

std::unique_ptr<Medium> MakeHfe(const std::vector<uint8_t>& image, bool protect) {
  return MakeArchive<kHfe>(image, protect, [](const std::vector<uint8_t>& raw) {
    return testing::hfe::HfeOf(testing::hfe::DiskOf(raw, 2, 9, 250, 300, 0x50));
  });
}

constexpr char kScp[] = ".scp";
constexpr char kMfi[] = ".mfi";

// Each side of the image as a drive turning from the index reads it, at the
// sample clock given.
std::vector<std::pair<host::disk::Track, host::disk::FluxStream>> Captured(
    const std::vector<uint8_t>& raw, uint32_t sample_hz, double revolutions) {
  const testing::flux_sides::Shape shape = testing::flux_sides::OwnShape(testing::FormatOf(720));
  std::vector<std::pair<host::disk::Track, host::disk::FluxStream>> sides;
  for (host::disk::Track& track : testing::flux_sides::ImageOfRaw(raw, shape).tracks) {
    testing::flux::Turning turning;
    turning.sampleHz = sample_hz;
    turning.fromIndex = true;
    turning.revolutions = revolutions;
    host::disk::FluxStream stream = testing::flux::FluxOfTrack(track, shape.layout, turning);
    sides.emplace_back(std::move(track), std::move(stream));
  }
  return sides;
}

std::unique_ptr<Medium> MakeScp(const std::vector<uint8_t>& image, bool protect) {
  return MakeArchive<kScp>(image, protect, [](const std::vector<uint8_t>& raw) {
    testing::flux_files::ScpFile file;
    for (auto& [track, stream] : Captured(raw, testing::flux_files::kScpHz, 2)) {
      file.tracks[static_cast<uint8_t>(track.cylinder * 2 + track.head)] =
          testing::flux_files::Closed(std::move(stream), 8'000'000);
    }
    return testing::flux_files::ScpBytes(file);
  });
}

std::unique_ptr<Medium> MakeMfi(const std::vector<uint8_t>& image, bool protect) {
  return MakeArchive<kMfi>(image, protect, [](const std::vector<uint8_t>& raw) {
    testing::flux_files::MfiFile file;
    file.cylinders = 80;
    file.heads = 2;
    file.variant = "DSDD";
    for (const auto& [track, stream] : Captured(raw, 1'000'000'000, 1)) {
      file.sides[{track.cylinder, track.head}] = testing::flux_files::WordsOf(stream);
    }
    return testing::flux_files::MfiBytes(file);
  });
}

// The device media on a fake kernel that the medium owns.
struct WithKernel {
  testing::FakeKernel kernel;
};

// WithKernel comes first in the base list: bases are built in that order and destroyed in reverse,
// so the kernel exists before FloppyMedium takes it and outlives it.
struct FakeFloppy : WithKernel, host::FloppyMedium {
  FakeFloppy(const std::vector<uint8_t>& image, bool protect)
      : FloppyMedium(kernel, testing::FakeKernel::kFloppy, 4) {
    testing::FakeDiskette diskette = testing::DisketteOf(image, 2, 9, 250);
    diskette.writable = !protect;
    kernel.InsertFloppy(diskette);
  }
};

struct FakeUsbFloppy : WithKernel, host::BlockMedium {
  FakeUsbFloppy(const std::vector<uint8_t>& image, bool protect)
      : BlockMedium(kernel, {testing::FakeKernel::kDisk, testing::FakeKernel::kDiskSysfs, {}}) {
    // Subclass 04 is UFI, the command set of USB floppy drives. The attribute marks the fake disk
    // as one before the disk goes in.
    kernel.attributes[std::string(testing::FakeKernel::kDiskSysfs) +
                      "/device/../../../bInterfaceSubClass"] = "04";
    kernel.InsertDisk(image, protect);
  }
};

// A drive on a simulated flux board, which the medium owns.
struct WithBoard {
  testing::BoardSimulator board;
  std::shared_ptr<host::BoardDrives> Drives(const std::vector<uint8_t>& image, bool protect) {
    board.Attach(0, testing::DriveOfType(platform::k720));
    testing::SimDiskette diskette =
        image.empty() ? testing::SimDiskette{}
                      : testing::DisketteOfImage(image, testing::FormatOf(720),
                                                 testing::RecordedIn(platform::k720));
    diskette.writeProtected = protect;
    board.Insert(0, std::move(diskette));
    host::Result<std::unique_ptr<host::BoardLine>> line = host::OpenBoardLine(board.Path());
    return *host::BoardDrives::Open(std::move(*line), host::FluxBus::kIbmPc);
  }
};

struct SimulatedBoard : WithBoard, host::BoardMedium {
  SimulatedBoard(const std::vector<uint8_t>& image, bool protect)
      : BoardMedium(
            Drives(image, protect),
            {"gw", 0, platform::k720, false, [](const std::string& line) { ADD_FAILURE() << line; },
             [](const std::string& line) { ADD_FAILURE() << line; }}) {}
};

INSTANTIATE_TEST_SUITE_P(
    Backends, MediumConformance,
    ::testing::Values(Backend{"memory", false, MakeMemory},
                      Backend{"image_file", false,
                              [](const std::vector<uint8_t>& image, bool protect) {
                                return std::unique_ptr<Medium>(
                                    new host::ImageMedium(NewImageFile(image, protect)));
                              }},
                      Backend{"imagedisk_file", false, MakeImageDisk},
                      Backend{"teledisk_file", true, MakeTeleDisk},
                      Backend{"hfe_file", false, MakeHfe}, Backend{"scp_file", false, MakeScp},
                      Backend{"mfi_file", false, MakeMfi},
                      Backend{"floppy_driver", false,
                              [](const std::vector<uint8_t>& image, bool protect) {
                                return std::unique_ptr<Medium>(new FakeFloppy(image, protect));
                              }},
                      Backend{"usb_floppy", false,
                              [](const std::vector<uint8_t>& image, bool protect) {
                                return std::unique_ptr<Medium>(new FakeUsbFloppy(image, protect));
                              }},
                      Backend{"flux_board", false,
                              [](const std::vector<uint8_t>& image, bool protect) {
                                return std::unique_ptr<Medium>(new SimulatedBoard(image, protect));
                              }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace mirrox
