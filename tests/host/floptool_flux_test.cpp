// Flux images against MAME's floptool, the one independent flux tool here,
// for every format: floptool's MFI files of raw images read by the program
// as those images, and the program's MFI files converted back by floptool
// to them; floptool's flux written out by the tests' own SCP writer and
// read by the program as the same images, which proves that writer and
// the program's SCP reader against floptool's encoder. floptool 0.251 makes
// no 1.72 MB file and a broken 2.88 MB one, and reads no 1.72 MB file:
// those take the tests' own MFI writer and decoder instead.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/archives/mfi.h"
#include "host/archives/scp.h"
#include "host/codec/ibm_encoder.h"
#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_files.h"
#include "support/flux_sides.h"
#include "support/flux_tracks.h"
#include "support/imagedisk_files.h"
#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

namespace files = testing::flux_files;
namespace sides = testing::flux_sides;
using Bytes = std::vector<uint8_t>;

int Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FloptoolMakes(const platform::DisketteFormat& format) {
  return format.kiloBytes != 1722 && format.kiloBytes != 2880;
}
bool FloptoolReads(const platform::DisketteFormat& format) {
  return format.kiloBytes != 1722;
}

class FloptoolFluxTest : public ::testing::TestWithParam<platform::DisketteFormat> {
 protected:
  std::string Path(const std::string& name) const { return (work.path() / name).string(); }

  // An MFI file of the raw image: floptool's where it makes one, else the
  // tests' own of the codec's encoder's flux.
  Bytes MfiOfRaw() {
    if (FloptoolMakes(format)) {
      testing::WriteBytes(Path("in.img"), raw);
      EXPECT_EQ(Shell("timeout 60 floptool flopconvert pc mfi '" + Path("in.img") + "' '" +
                      Path("mame.mfi") + "'"),
                0);
      return testing::ReadBytes(Path("mame.mfi"));
    }
    files::MfiFile file;
    file.cylinders = format.tracks;
    file.heads = format.heads;
    file.variant = format.kiloBytes == 2880 ? "DSED" : "DSHD";
    for (const host::disk::Track& track : sides::ImageOfRaw(raw, own).tracks) {
      testing::flux::Turning turning;
      turning.sampleHz = TurnHz();
      turning.fromIndex = true;
      file.sides[{track.cylinder, track.head}] =
          files::WordsOf(testing::flux::FluxOfTrack(track, own.layout, turning));
    }
    return files::MfiBytes(file);
  }
  uint32_t TurnHz() const {
    return static_cast<uint32_t>(uint64_t{files::kMfiTurn} * own.recording.rpm / 60);
  }

  const platform::DisketteFormat& format = GetParam();
  const sides::Shape own = sides::OwnShape(format);
  const Bytes raw = testing::MakeImage(format);
  testing::TempDir work;
};

TEST_P(FloptoolFluxTest, MamesFilesReadAsTheRawImage) {
  const Bytes mfi = MfiOfRaw();
  const host::SpanSource source(mfi);
  const host::Result<host::disk::Image> read = host::mfi::Read(source, {});
  ASSERT_TRUE(read) << read.Reason();
  EXPECT_TRUE(sides::RawOf(*read, format) == raw);
  EXPECT_EQ(read->tracks.size(), size_t{format.tracks} * format.heads);
}

TEST_P(FloptoolFluxTest, FloptoolReadsTheProgramsFilesAsTheRawImage) {
  Bytes mfi;
  ASSERT_TRUE(host::mfi::Write(
      sides::ImageOfRaw(raw, own), own.driveType,
      [&](std::span<const uint8_t> part) { mfi.insert(mfi.end(), part.begin(), part.end()); }));
  if (FloptoolReads(format)) {
    testing::WriteBytes(Path("made.mfi"), mfi);
    ASSERT_EQ(Shell("timeout 60 floptool flopconvert mfi pc '" + Path("made.mfi") + "' '" +
                    Path("back.img") + "'"),
              0);
    EXPECT_TRUE(testing::ReadBytes(Path("back.img")) == raw);
    return;
  }
  const files::MfiFile file = files::ParseMfi(mfi);
  host::disk::Image image;
  for (const auto& [side, words] : file.sides) {
    image.tracks.push_back(host::codec::ReadTrack(
        files::RevolutionOfWords(words, TurnHz()), static_cast<uint8_t>(side.first),
        static_cast<uint8_t>(side.second), {own.recording, own.recording.rpm, false}));
  }
  EXPECT_TRUE(sides::RawOf(image, format) == raw);
}

// Each side of an MFI file in SCP's 25 ns ticks, two revolutions from the index.
files::ScpFile ScpOfMfi(const Bytes& mfi, uint16_t rpm) {
  files::ScpFile scp;
  scp.flags = rpm == 360 ? 0x05 : 0x01;
  const double ticks_per_unit = static_cast<double>(files::kScpHz) * 60 / rpm / files::kMfiTurn;
  for (const auto& [side, words] : files::ParseMfi(mfi).sides) {
    host::disk::FluxStream revolution{files::kScpHz, {}, {0}};
    uint64_t at = 0, last = 0;
    for (const uint32_t word : words) {
      at += word & 0x0FFFFFFF;
      if (word >> 28 != 0) continue;
      const auto tick = static_cast<uint64_t>(static_cast<double>(at) * ticks_per_unit + 0.5);
      if (tick <= last) continue;
      revolution.intervals.push_back(static_cast<uint32_t>(tick - last));
      last = tick;
    }
    revolution.indexTicks.push_back(static_cast<uint64_t>(files::kMfiTurn * ticks_per_unit + 0.5));
    scp.tracks[static_cast<uint8_t>(side.first * 2 + side.second)] =
        host::codec::Revolutions(revolution, 2);
  }
  return scp;
}

TEST_P(FloptoolFluxTest, TheTestsScpOfMamesFluxReadsAsTheRawImage) {
  const Bytes scp = files::ScpBytes(ScpOfMfi(MfiOfRaw(), own.recording.rpm));
  const host::SpanSource source(scp);
  const host::Result<host::disk::Image> read = host::scp::Read(source, {});
  ASSERT_TRUE(read) << read.Reason();
  EXPECT_TRUE(sides::RawOf(*read, format) == raw);
  EXPECT_TRUE(read->warnings.empty());
  for (const host::disk::Track& track : read->tracks) {
    EXPECT_EQ(track.recording, own.recording);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FloptoolFluxTest, ::testing::ValuesIn(platform::kDisketteFormats),
                         testing::FormatName);

}  // namespace
}  // namespace mirrox
