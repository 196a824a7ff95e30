// The built mirrox on SCP and MFI flux images for the ten formats: the raw
// image onto every target kind, each judged by an outside reader (floptool
// for MFI, libdsk for ImageDisk, the tests' own SCP reader and decoder),
// then every source (raw, ImageDisk, TeleDisk, HFE, SCP, MFI, floptool's own
// MFI) onto every target, each the same file as the one of the raw image; a
// damaged capture rescued across its revolutions and merged with a second
// reading, SCP or ImageDisk; malformed files and flux of no PC diskette
// refused at the start with the byte they go wrong at.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "e2e/archive_run.h"
#include "host/codec/track_reader.h"
#include "platform/formats.h"
#include "support/flux_files.h"
#include "support/flux_sides.h"
#include "support/flux_tracks.h"
#include "support/imagedisk_files.h"
#include "support/teledisk_files.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
namespace files = testing::flux_files;
namespace sides = testing::flux_sides;
namespace flux = testing::flux;
using Bytes = std::vector<uint8_t>;

class FluxPairings : public ArchiveBinaryTest, public ::testing::WithParamInterface<FatFormat> {
 protected:
  const FatFormat& format = GetParam();
  const platform::DisketteFormat& row = *platform::FormatOfBytes(format.kiloBytes * 1024u);
  const sides::Shape own = sides::OwnShape(row);
  const uint16_t drive = format.kiloBytes == 2880 ? 2880 : 1440;

  // The raw image an SCP file's flux holds, by the tests' own reader and the codec.
  Bytes RawOfScp(const std::string& path) {
    host::disk::Image image;
    for (const auto& [entry, stream] : files::ParseScp(testing::ReadBytes(path)).tracks) {
      image.tracks.push_back(host::codec::ReadTrack(stream, entry / 2, entry % 2,
                                                    {own.recording, own.recording.rpm, false}));
    }
    return sides::RawOf(image, row);
  }
  // The raw image an MFI file holds, by floptool where it reads the format.
  bool HoldsRaw(const std::string& path, const std::string& kind, const Bytes& raw) {
    if (kind == "img") return testing::ReadBytes(path) == raw;
    if (kind == "scp") return RawOfScp(path) == raw;
    if (kind == "imd") {
      return Dsktrans(path, Path("judged.img"), "imd", "raw") == 0 &&
             testing::ReadBytes(Path("judged.img")) == raw;
    }
    if (kind == "mfi" && format.kiloBytes != 1722) {
      return Floptool(path, Path("judged.img"), "mfi") == 0 &&
             testing::ReadBytes(Path("judged.img")) == raw;
    }
    // The program's own reader, proven against outside tools elsewhere.
    const Result back = Copy(path, Path("judged.img"), drive);
    return back.code == 0 && testing::ReadBytes(Path("judged.img")) == raw;
  }
};

TEST_P(FluxPairings, EverySourceOntoEveryTarget) {
  const std::string fat = MakeFat(format, row.Bytes() / 3);
  const Bytes raw = testing::ReadBytes(fat);
  fs::rename(fat, Path("raw.img"));
  const bool hfe = format.kiloBytes != 2880;  // 1 Mbit/s passes HFE's track length
  std::vector<std::string> kinds = {"img", "imd", "scp", "mfi"};
  if (hfe) kinds.push_back("hfe");
  // The raw image onto each kind of target, judged from outside; these are
  // the references the other sources' copies must equal.
  for (const std::string& kind : kinds) {
    SCOPED_TRACE("raw.img onto ref." + kind);
    const Result r = Copy(Path("raw.img"), Path("ref." + kind), drive);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "mirrox: copied A: " + Path("raw.img") + " -> B: " + Path("ref." + kind) +
                         " (" + std::to_string(format.kiloBytes) + " KB)\n");
    EXPECT_TRUE(HoldsRaw(Path("ref." + kind), kind, raw));
  }
  std::vector<std::string> sources = {"raw.img", "ref.imd", "ref.scp", "ref.mfi"};
  if (hfe) sources.push_back("ref.hfe");
  if (format.kiloBytes != 1722 && format.kiloBytes != 2880) {
    ASSERT_EQ(Shell("timeout 60 floptool flopconvert pc mfi '" + Path("raw.img") + "' '" +
                    Path("floptool.mfi") + "'"),
              0);
    sources.push_back("floptool.mfi");
  }
  // TeleDisk's fastest rate is 500 kbit/s: a 2.88 MB diskette's file says so.
  testing::WriteBytes(Path("tele.td0"),
                      testing::teledisk::Write(testing::teledisk::FileOf(
                          raw, format.heads, format.sectors, row.dataRateKbps >= 500 ? 2 : 0)));
  sources.push_back("tele.td0");
  for (const std::string& source : sources) {
    for (const std::string& kind : kinds) {
      SCOPED_TRACE(source + " onto copy." + kind);
      const Result r = Copy(Path(source), Path("copy." + kind), drive);
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      if (kind == "img" || kind == "imd") {
        EXPECT_TRUE(HoldsRaw(Path("copy." + kind), kind, raw));
      } else {
        EXPECT_TRUE(Same(Path("copy." + kind), Path("ref." + kind)));
      }
      fs::remove(Path("copy." + kind));
    }
  }
  EXPECT_TRUE(TmpIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, FluxPairings, ::testing::ValuesIn(kFatFormats),
                         [](const ::testing::TestParamInfo<FatFormat>& info) {
                           return std::to_string(info.param.kiloBytes) + "KB";
                         });

class FluxFilesTest : public ArchiveBinaryTest {
 protected:
  // A capture by the tests' own SCP writer of a 360 KB diskette, two
  // revolutions a side from the index, jittered, with `damage` on one side.
  Bytes Capture(const Bytes& raw, uint8_t cylinder, uint8_t head, const flux::Damage& damage,
                uint32_t seed) {
    const sides::Shape shape = sides::OwnShape(testing::FormatOf(360));
    files::ScpFile file;
    file.diskType = 0x30;
    for (const host::disk::Track& track : sides::ImageOfRaw(raw, shape).tracks) {
      flux::Turning turning;
      turning.sampleHz = files::kScpHz;
      turning.fromIndex = true;
      turning.revolutions = 2;
      turning.jitter = flux::Jitter::kNormal;
      turning.jitterNs = 100;
      turning.seed = seed + track.cylinder * 2u + track.head;
      const bool damaged = track.cylinder == cylinder && track.head == head;
      file.tracks[static_cast<uint8_t>(track.cylinder * 2 + track.head)] = files::Closed(
          flux::FluxOfTrack(track, shape.layout, turning, damaged ? damage : flux::Damage{}),
          8'000'000);
    }
    return files::ScpBytes(file);
  }
};

// One revolution's weak bits read whole from the other; a sector bad in
// both revolutions of one capture comes whole from a second reading of the
// diskette, an SCP capture or an ImageDisk file, in the source's stack or
// named apart; the report says which reading and which revolution gave it.
TEST_F(FluxFilesTest, ADamagedCaptureRescuesAcrossRevolutionsAndReadings) {
  const Bytes raw = testing::ReadBytes(MakeFat(kFatFormats[3], 100'000));
  testing::WriteBytes(Path("original.img"), raw);
  flux::Damage damage;
  damage.weak = {{3, 0, 512, 0.5, 0b01}};
  damage.noData = {7};
  testing::WriteBytes(Path("a.scp"), Capture(raw, 9, 0, damage, 1));
  flux::Damage weak;
  weak.weak = {{3, 0, 512, 0.5, 0b01}};
  testing::WriteBytes(Path("weak.scp"), Capture(raw, 9, 0, weak, 1));
  testing::WriteBytes(Path("b.scp"), Capture(raw, 0, 0, {}, 7));
  flux::Damage weak_at_first;
  weak_at_first.weak = {{7, 0, 512, 0.5, 0b01}};
  testing::WriteBytes(Path("c.scp"), Capture(raw, 9, 0, weak_at_first, 7));
  ASSERT_EQ(Copy(Path("original.img"), Path("b.imd")).code, 0);

  Result r = Copy(Path("weak.scp"), Path("copy.img"));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(Same(Path("copy.img"), Path("original.img")));

  r = Copy(Path("a.scp"), Path("copy.img"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\nError: Sector not found (Cylinder: 9, Head: 0)\n"), std::string::npos)
      << r.out;

  const struct {
    const char* name;
    std::string drives;
    nlohmann::json revolution;
  } readings[] = {
      {"a second capture in the stack", "--drive A=a.scp,b.scp", 1},
      {"an ImageDisk file in the stack", "--drive A=a.scp,b.imd", nullptr},
      {"a second capture named apart", "--drive A=a.scp --readings A=b.scp", 1},
      {"a second capture weak in its first revolution", "--drive A=a.scp,c.scp", 2},
  };
  for (const auto& reading : readings) {
    SCOPED_TRACE(reading.name);
    r = Run("--rescue=1 " + reading.drives + " --drive B=copy.img --report run.json --batch A: B:");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nReading 2: 1 of 1 lost sectors recovered\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n720 of 720 sectors recovered (100 %), 2 readings\n"),
              std::string::npos);
    EXPECT_TRUE(Same(Path("copy.img"), Path("original.img")));
    const nlohmann::json report = nlohmann::json::parse(Text(Path("run.json")));
    const nlohmann::json& cycle = report["cycles"][0];
    EXPECT_EQ(cycle["source"]["kind"], "SCP");
    ASSERT_EQ(cycle["rescue"]["sectors"].size(), 1u) << cycle["rescue"].dump();
    const nlohmann::json& sector = cycle["rescue"]["sectors"][0];
    EXPECT_EQ(sector["cylinder"], 9);
    EXPECT_EQ(sector["head"], 0);
    EXPECT_EQ(sector["sector"], 7);
    EXPECT_EQ(sector["status"], "good");
    EXPECT_EQ(sector["reading"], 2);
    EXPECT_EQ(sector["revolution"], reading.revolution);
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(FluxFilesTest, MalformedFilesAndFluxOfNoPcDisketteAreRefusedAtTheStart) {
  const Bytes raw = testing::ReadBytes(MakeFat(kFatFormats[3]));
  const Bytes good = Capture(raw, 0, 0, {}, 1);
  const uint32_t track4 = files::LongAt(good, 16 + 4 * 4);
  constexpr uint32_t kTrackHeader = 4 + 2 * 12;
  Bytes cut_track = good;
  cut_track.resize(track4 + kTrackHeader + 10);
  Bytes many = good;
  many[5] = 40;
  files::MfiFile mfi;
  mfi.cylinders = 85;
  mfi.heads = 2;
  // FM flux: a PC's controller finds no address marks in it.
  const sides::Shape fm{&testing::FormatOf(160), 1, {250, false, 300}, {3125, 0x1B}};
  files::ScpFile fm_file;
  flux::Turning turning;
  turning.sampleHz = files::kScpHz;
  turning.fromIndex = true;
  for (uint8_t head = 0; head < 2; ++head) {
    fm_file.tracks[head] = files::Closed(
        flux::FluxOfTrack(flux::NoiseTrack(0, head, 8, fm.recording, 1), fm.layout, turning),
        8'000'000);
  }
  const struct {
    const char* name;
    Bytes bytes;
    std::string reason;
  } cases[] = {
      {"an SCP track cut short", cut_track,
       "track 4 (cylinder 2 head 0, table at byte 32) revolution 1 (at byte " +
           std::to_string(track4 + 4) + "): " +
           std::to_string(files::LongAt(good, track4 + 8) * 2) + " bytes of cells at byte " +
           std::to_string(track4 + kTrackHeader) + " run past the end of the file"},
      {"40 revolutions", many, "at byte 5: 40 revolutions a track (1 to 32 are read)"},
      {"an MFI file of 85 cylinders", files::MfiBytes(mfi),
       "at byte 16: 85 cylinders, more than 84"},
      {"FM flux", files::ScpBytes(fm_file),
       "no IBM address marks on cylinder 0: the flux is of no PC diskette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(Path("bad.flux"), c.bytes);
    const Result r = Run("--drive A=bad.flux --drive B=new.scp --batch A: B:");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mirrox: drive A: bad.flux: " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(Path("new.scp")));
  }
  EXPECT_TRUE(TmpIsEmpty());
}

// A wrong checksum is told, once, and the capture read all the same.
TEST_F(FluxFilesTest, AWrongChecksumIsToldAndTheCaptureRead) {
  const Bytes raw = testing::ReadBytes(MakeFat(kFatFormats[3]));
  testing::WriteBytes(Path("original.img"), raw);
  Bytes bytes = Capture(raw, 0, 0, {}, 1);
  bytes[12] ^= 0x01;
  testing::WriteBytes(Path("dump.scp"), bytes);
  const Result r = Copy(Path("dump.scp"), Path("copy.img"));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(Same(Path("copy.img"), Path("original.img")));
  const uint32_t stored = files::LongAt(bytes, 12);
  char sums[64];
  std::snprintf(sums, sizeof sums, "%08Xh, the bytes from byte 16 on add up to %08Xh", stored,
                stored ^ 0x01);
  EXPECT_EQ(r.err, "mirrox: A: " + Path("dump.scp") + ": the checksum at byte 12 is " + sums +
                       "; read all the same\nmirrox: copied A: " + Path("dump.scp") +
                       " -> B: " + Path("copy.img") + " (360 KB)\n");
}

}  // namespace
}  // namespace mirrox
