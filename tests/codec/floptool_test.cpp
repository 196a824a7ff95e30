// The codec against MAME, the one independent flux codec here: floptool
// turns raw images into MFI flux images (its own PC encoder), which the
// reader decodes back to the image; and floptool decodes the MFI images made
// of this encoder's flux back to the raw image. The MFI layout is written and
// read here as MAME's mfi_dsk.cpp keeps it (version 2): a header, a table of
// tracks, each a zlib stream of flux changes in 1/200,000,000 of a turn.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/codec/ibm_encoder.h"
#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_tracks.h"
#include "support/imagedisk_files.h"
#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox::host::codec {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kUnitsPerTurn = 200'000'000;
constexpr size_t kHeaderBytes = 32, kEntryBytes = 16;
constexpr uint32_t kFluxChange = 0, kTypeShift = 28, kPositionMask = 0x0FFFFFFF;
constexpr uint16_t kSectorBytes = 512;

int Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Word(const Bytes& bytes, size_t at) {
  return bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}
void PutWord(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The drive a format is written in and read from here: its own.
disk::Recording RecordingOf(const platform::DisketteFormat& format) {
  const uint8_t drive = platform::OwnDriveOf(format).type;
  return {platform::DataRateIn(format, drive), true, platform::RpmIn(format, drive)};
}
// A clock of 200,000,000 ticks a turn at the drive's speed.
uint32_t TurnHz(const disk::Recording& recording) {
  return kUnitsPerTurn / 60 * recording.rpm;
}

// Every track side of an MFI file as one revolution of flux from the index.
std::vector<disk::FluxStream> SidesOfMfi(const Bytes& file, uint32_t sample_hz) {
  EXPECT_EQ(std::string(file.begin(), file.begin() + 15), "MAMEFLOPPYIMAGE");
  const uint32_t sides = Word(file, 16) * Word(file, 20);
  std::vector<disk::FluxStream> streams;
  for (uint32_t side = 0; side < sides; ++side) {
    const size_t entry = kHeaderBytes + side * kEntryBytes;
    disk::FluxStream stream{sample_hz, {}, {0, kUnitsPerTurn}};
    std::vector<uint32_t> cells(Word(file, entry + 8) / 4);
    uLongf size = Word(file, entry + 8);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(cells.data()), &size, &file[Word(file, entry)],
                         Word(file, entry + 4)),
              Z_OK);
    uint32_t position = 0, last = 0;
    for (const uint32_t cell : cells) {
      position += cell & kPositionMask;
      if (cell >> kTypeShift != kFluxChange) continue;
      stream.intervals.push_back(position - last);
      last = position;
    }
    streams.push_back(std::move(stream));
  }
  return streams;
}

Bytes MfiOf(const std::vector<disk::FluxStream>& sides, const platform::DisketteFormat& format) {
  const bool five_and_a_quarter =
      platform::RpmIn(format, platform::OwnDriveOf(format).type) == 360 || format.tracks == 40;
  const char* variant = format.heads == 1            ? "SSDD"
                        : format.dataRateKbps == 250 ? "DSDD"
                        : format.dataRateKbps == 500 ? "DSHD"
                                                     : "DSED";
  Bytes file(std::begin("MAMEFLOPPYIMAGE"), std::end("MAMEFLOPPYIMAGE"));
  PutWord(file, format.tracks);
  PutWord(file, format.heads);
  file.insert(file.end(), five_and_a_quarter ? "525 " : "35  ",
              (five_and_a_quarter ? "525 " : "35  ") + 4);
  file.insert(file.end(), variant, variant + 4);
  Bytes data;
  for (const disk::FluxStream& side : sides) {
    std::vector<uint32_t> cells;
    for (const uint32_t interval : side.intervals)
      cells.push_back(kFluxChange << kTypeShift | interval);
    Bytes packed(compressBound(static_cast<uLong>(cells.size() * 4)));
    uLongf size = packed.size();
    EXPECT_EQ(compress(packed.data(), &size, reinterpret_cast<const Bytef*>(cells.data()),
                       static_cast<uLong>(cells.size() * 4)),
              Z_OK);
    PutWord(file, static_cast<uint32_t>(kHeaderBytes + sides.size() * kEntryBytes + data.size()));
    PutWord(file, static_cast<uint32_t>(size));
    PutWord(file, static_cast<uint32_t>(cells.size() * 4));
    PutWord(file, 0);
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  }
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

class FloptoolTest : public ::testing::TestWithParam<platform::DisketteFormat> {
 protected:
  std::string Path(const std::string& name) const { return (work.path() / name).string(); }
  testing::TempDir work;
};
using FloptoolReadTest = FloptoolTest;
using FloptoolWriteTest = FloptoolTest;

TEST_P(FloptoolReadTest, TheReaderDecodesMamesFluxOfARawImage) {
  const platform::DisketteFormat& format = GetParam();
  const Bytes raw = testing::MakeImage(format);
  testing::WriteBytes(Path("in.img"), raw);
  ASSERT_EQ(Shell("timeout 60 floptool flopconvert pc mfi '" + Path("in.img") + "' '" +
                  Path("mame.mfi") + "'"),
            0);
  const disk::Recording recording = RecordingOf(format);
  const std::vector<disk::FluxStream> sides =
      SidesOfMfi(testing::ReadBytes(Path("mame.mfi")), TurnHz(recording));
  ASSERT_EQ(sides.size(), size_t{format.tracks} * format.heads);
  Bytes image(raw.size());
  for (size_t side = 0; side < sides.size(); ++side) {
    const auto cylinder = static_cast<uint8_t>(side / format.heads);
    const auto head = static_cast<uint8_t>(side % format.heads);
    const disk::Track track = ReadTrack(sides[side], cylinder, head, {recording, 0, false});
    ASSERT_EQ(track.sectors.size(), format.sectorsPerTrack) << "side " << side;
    for (const disk::Sector& sector : track.sectors) {
      ASSERT_EQ(sector.state, disk::SectorState::kGood) << "side " << side;
      ASSERT_EQ(sector.id.cylinder, cylinder);
      std::copy(sector.data.begin(), sector.data.end(),
                image.begin() +
                    static_cast<std::ptrdiff_t>(
                        (side * format.sectorsPerTrack + sector.id.record - 1u) * kSectorBytes));
    }
  }
  EXPECT_TRUE(image == raw);
}

TEST_P(FloptoolWriteTest, MameDecodesTheEncodersFluxBackToTheRawImage) {
  const platform::DisketteFormat& format = GetParam();
  const Bytes raw = testing::MakeImage(format);
  const disk::Recording recording = RecordingOf(format);
  const Layout layout{platform::OwnTrackBytes(format), format.gapFormat};
  const FluxTiming timing{TurnHz(recording), CellNs(recording, recording.rpm), 0};
  std::vector<disk::FluxStream> sides;
  for (size_t side = 0; side < size_t{format.tracks} * format.heads; ++side) {
    disk::Track track{static_cast<uint8_t>(side / format.heads),
                      static_cast<uint8_t>(side % format.heads),
                      recording,
                      {}};
    for (uint8_t record = 1; record <= format.sectorsPerTrack; ++record) {
      const auto first =
          static_cast<std::ptrdiff_t>((side * format.sectorsPerTrack + record - 1u) * kSectorBytes);
      track.sectors.push_back({{track.cylinder, track.head, record, disk::kSizeCode512},
                               disk::SectorState::kGood,
                               {raw.begin() + first, raw.begin() + first + kSectorBytes},
                               0});
    }
    const Result<Cells> cells = EncodeCells(track, layout);
    ASSERT_TRUE(cells) << cells.Reason();
    sides.push_back(FluxOfCells(*cells, timing));
  }
  testing::WriteBytes(Path("made.mfi"), MfiOf(sides, format));
  ASSERT_EQ(Shell("timeout 60 floptool flopconvert mfi pc '" + Path("made.mfi") + "' '" +
                  Path("back.img") + "'"),
            0);
  EXPECT_TRUE(testing::ReadBytes(Path("back.img")) == raw);
}

std::vector<platform::DisketteFormat> FormatsBut(std::initializer_list<uint16_t> kilo_bytes) {
  std::vector<platform::DisketteFormat> formats;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    if (std::find(kilo_bytes.begin(), kilo_bytes.end(), format.kiloBytes) == kilo_bytes.end()) {
      formats.push_back(format);
    }
  }
  return formats;
}

// floptool knows no 1.72 MB diskette, and its flux of a 2.88 MB one is broken.
INSTANTIATE_TEST_SUITE_P(Formats, FloptoolReadTest, ::testing::ValuesIn(FormatsBut({1722, 2880})),
                         testing::FormatName);
INSTANTIATE_TEST_SUITE_P(Formats, FloptoolWriteTest, ::testing::ValuesIn(FormatsBut({1722})),
                         testing::FormatName);

}  // namespace
}  // namespace mirrox::host::codec
