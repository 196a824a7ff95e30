// The simulated board's diskettes against MAME's floptool, an outside
// reader and writer of PC diskettes: a diskette made for the board from a
// raw image, written out as an MFI file, is that image to floptool; and
// floptool's own MFI of the image reads through the codec as the image.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/codec/track_reader.h"
#include "support/board_diskettes.h"
#include "support/imagedisk_files.h"
#include "support/images.h"
#include "support/mfi_files.h"
#include "support/test_pc.h"

namespace mirrox::testing {
namespace {

constexpr uint32_t kSampleHz = 72'000'000;

class SimulatorAgainstFloptool : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    WriteBytes(Path("image.img"), image);
    // floptool's own MFI: its header says what floptool takes the diskette for.
    if (Floptool("pc", "mfi", "image.img", "floptool.mfi") != 0) {
      GTEST_SKIP() << "floptool has no PC format of " << format.kiloBytes << " KB";
    }
    reference = ParseMfi(ReadBytes(Path("floptool.mfi")));
    ASSERT_EQ(reference.header.heads, format.heads);
  }
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  int Floptool(const char* from, const char* to, const std::string& in, const std::string& out) {
    const std::string command = std::string("timeout 60 floptool flopconvert ") + from + " " + to +
                                " '" + Path(in) + "' '" + Path(out) + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  const Format& format = GetParam();
  const platform::DriveTypeRow& drive = platform::OwnDriveOf(format);
  const uint64_t revolution = uint64_t{kSampleHz} * 60 / drive.rpm;
  const std::vector<uint8_t> image = MakeImage(format, "FLOPTOOL");
  TempDir dir;
  MfiDisk reference;
};

TEST_P(SimulatorAgainstFloptool, ItsDisketteIsTheImageToFloptool) {
  Recorded recorded = RecordedIn(drive.type);
  recorded.seed = 3;
  const SimDiskette diskette = DisketteOfImage(image, format, recorded);
  WriteBytes(Path("board.mfi"), MfiBytes(MfiOfDiskette(diskette, reference.header, revolution)));
  ASSERT_EQ(Floptool("mfi", "pc", "board.mfi", "back.img"), 0);
  EXPECT_TRUE(ReadBytes(Path("back.img")) == image);
}

TEST_P(SimulatorAgainstFloptool, FloptoolsOwnFluxReadsThroughTheCodec) {
  // This floptool leaves the 2.88 MB diskette's sides unmagnetized from two
  // thirds of a turn on: their last sectors are not in its file.
  if (!reference.partial.empty()) {
    GTEST_SKIP() << "floptool left " << reference.partial.size() << " sides partly unmagnetized";
  }
  const platform::Recording recording{platform::DataRateIn(format, drive.type), true, drive.rpm};
  std::vector<uint8_t> read;
  for (uint8_t c = 0; c < format.tracks; ++c) {
    for (uint8_t h = 0; h < format.heads; ++h) {
      const host::disk::FluxStream flux =
          FluxOfMfiSide(reference.sides[{c, h}], kSampleHz, revolution, 2);
      const host::disk::Track side =
          host::codec::ReadTrack(flux, c, h, {recording, drive.rpm, false});
      for (uint8_t s = 1; s <= format.sectorsPerTrack; ++s) {
        const host::disk::Sector* sector =
            host::disk::FindSector(side, {c, h, s, host::disk::kSizeCode512});
        ASSERT_TRUE(sector && sector->state == host::disk::SectorState::kGood)
            << "cylinder " << int{c} << " head " << int{h} << " sector " << int{s};
        read.insert(read.end(), sector->data.begin(), sector->data.end());
      }
    }
  }
  EXPECT_TRUE(read == image);
}

INSTANTIATE_TEST_SUITE_P(Formats, SimulatorAgainstFloptool, ::testing::ValuesIn(kFormats),
                         FormatName);

}  // namespace
}  // namespace mirrox::testing
