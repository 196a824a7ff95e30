#include "host/media/image_medium.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

#include "platform/bios.h"
#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

namespace fs = std::filesystem;

class ImageMediumTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir.path() / name).string();
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before its path is returned. A file already under this name is emptied and rewritten in
    // place.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }
  // A missing file gives an empty list and no error.
  static std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  testing::TempDir dir;
};

TEST_F(ImageMediumTest, GeometryFromTheSize) {
  EXPECT_EQ(GeometryOfSize(163840)->sectorsPerTrack, 8);
  EXPECT_EQ(GeometryOfSize(184320)->heads, 1);
  EXPECT_EQ(GeometryOfSize(1228800)->sectorsPerTrack, 15);
  EXPECT_EQ(GeometryOfSize(1474560)->cylinders, 80);
  EXPECT_FALSE(GeometryOfSize(1000));
  EXPECT_EQ(ImageMedium::Check(File("odd.img", std::vector<uint8_t>(1000))).Reason(),
            "1000 bytes is not the size of a diskette image, nor is it an ImageDisk, "
            "TeleDisk, HFE, SCP or MFI file");
  EXPECT_TRUE(ImageMedium::Check((dir.path() / "missing.img").string()).Ok());
  EXPECT_EQ(ImageMedium::Check((dir.path() / "no" / "x.img").string()).Reason(),
            "no such directory");
  EXPECT_EQ(ImageMedium::Check(dir.path().string()).Reason(), "not a regular file");
  EXPECT_EQ(ImageMedium::Check("/dev/null").Reason(), "a character device is not a diskette drive");
}

TEST_F(ImageMediumTest, ASourceIsOnlyRead) {
  const auto image = testing::MakeImage(testing::FormatOf(1440));
  const std::string path = File("src.img", image);
  ::chmod(path.c_str(), 0644);
  // Taken once the owner may write the file, so that an unchanged file is the medium's doing and
  // not that of its permissions.
  struct stat before {};
  ::stat(path.c_str(), &before);
  {
    // Gone before the second stat, so a write made on closing would show as well.
    ImageMedium medium(path);
    std::vector<uint8_t> buffer(18 * 512);
    for (uint8_t c = 0; c < 80; ++c) {
      for (uint8_t h = 0; h < 2; ++h) ASSERT_EQ(medium.Read(c, h, 1, 18, buffer.data()), 0);
    }
  }
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(Bytes(path), image);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  // The seconds alone would miss a rewrite within the same second.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A source that another program changes while it is read is never copied
// half old, half new: every track side read holds the file as it went in,
// and the read that would reach past what was read before the change fails
// as bad data, with the reason on the report, no later than one read-ahead
// window (64 KB) after it.
TEST_F(ImageMediumTest, ASourceChangedWhileItIsReadFailsBeforeAnyNewByteIsCopied) {
  const testing::Format& f = testing::FormatOf(1440);
  const auto image = testing::MakeImage(f);
  const size_t side_bytes = size_t{f.sectorsPerTrack} * 512;
  enum class Change { kByte, kShrink, kRename };
  const struct {
    const char* name;
    Change change;
    int change_after;    // sides read before the change
    size_t byte;         // the byte changed
    const char* reason;  // none: read whole as it went in
  } cases[] = {
      {"a byte written far ahead", Change::kByte, 40, side_bytes * 150,
       "it was changed while it was read"},
      {"a byte written in the last side read", Change::kByte, 3, side_bytes * 3 - 1,
       "it was changed while it was read"},
      {"shrunk", Change::kShrink, 60, 0,
       "its size changed while it was read, from 1474560 to 716800 bytes"},
      // The file is held open from its insertion: what is read is the file
      // that went in, and it did not change.
      {"another file under its name before the first read", Change::kRename, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("src.img", image);
    std::vector<std::string> reports;
    ImageMedium medium(path, [&](const std::string& line, bool) { reports.push_back(line); });
    const auto change = [&] {
      if (c.change == Change::kRename) {
        File("other.img", image);
        fs::rename(dir.path() / "other.img", path);
      } else if (c.change == Change::kShrink) {
        fs::resize_file(path, 716800);
      } else {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(c.byte));
        file.put(static_cast<char>(~image[c.byte]));
        file.close();
        // A file system's clock may not tick between the making and the change.
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
      }
    };
    if (c.change_after == 0) change();
    std::vector<uint8_t> buffer(side_bytes);
    int failed_at = -1;
    for (int side = 0; side < f.tracks * f.heads; ++side) {
      const uint8_t status =
          medium.Read(static_cast<uint8_t>(side / 2), static_cast<uint8_t>(side % 2), 1,
                      f.sectorsPerTrack, buffer.data());
      if (status != 0) {
        EXPECT_EQ(status, platform::kStatusCrcError);
        failed_at = side;
        break;
      }
      ASSERT_TRUE(std::equal(
          buffer.begin(), buffer.end(),
          image.begin() + std::ptrdiff_t{side} * static_cast<std::ptrdiff_t>(side_bytes)))
          << "side " << side << " holds bytes of the changed file";
      if (side + 1 == c.change_after) change();
    }
    if (!c.reason) {
      EXPECT_EQ(failed_at, -1);
      EXPECT_TRUE(reports.empty());
      continue;
    }
    EXPECT_GE(failed_at, c.change_after);
    EXPECT_LE(static_cast<size_t>(failed_at - c.change_after) * side_bytes, size_t{64} * 1024);
    EXPECT_EQ(reports, std::vector<std::string>{path + ": " + c.reason});
  }
}

// Once the program has read the source, what it reads again (a compare)
// shows a change, for the compare to find, instead of failing.
TEST_F(ImageMediumTest, AChangeAfterTheReadEndedIsReadAsItIs) {
  const testing::Format& f = testing::FormatOf(1440);
  const auto image = testing::MakeImage(f);
  const size_t side_bytes = size_t{f.sectorsPerTrack} * 512;
  const std::string path = File("src.img", image);
  std::vector<std::string> reports;
  ImageMedium medium(path, [&](const std::string& line, bool) { reports.push_back(line); });
  std::vector<uint8_t> buffer(side_bytes);
  for (int side = 0; side < f.tracks * f.heads; ++side) {
    ASSERT_EQ(medium.Read(static_cast<uint8_t>(side / 2), static_cast<uint8_t>(side % 2), 1,
                          f.sectorsPerTrack, buffer.data()),
              0);
  }
  medium.ReadEnds();
  const size_t changed = side_bytes * 40 + 7;
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(changed));
    file.put(static_cast<char>(~image[changed]));
  }
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
  EXPECT_EQ(medium.Read(20, 0, 1, f.sectorsPerTrack, buffer.data()), 0);
  EXPECT_EQ(buffer[7], static_cast<uint8_t>(~image[changed]));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ImageMediumTest, AMissingTargetIsCreatedWhenItIsFormatted) {
  const std::string path = (dir.path() / "new.img").string();
  ImageMedium medium(path);
  std::vector<uint8_t> buffer(9 * 512);
  // A file that does not exist acts as an unformatted diskette: no sector is found, and the write
  // must not create the file.
  EXPECT_EQ(medium.Write(0, 0, 1, 9, buffer.data()), platform::kStatusAddressMark);
  EXPECT_FALSE(fs::exists(path));
  std::vector<platform::AddressField> fields;
  // Cylinder, head, sector number and size code; code 2 is 128 << 2 = 512 bytes.
  for (uint8_t s = 1; s <= 9; ++s) fields.push_back({0, 0, s, 2});
  EXPECT_EQ(medium.Format(0, 0, fields, 0xF6, {}), 0);
  // Checked while the medium is alive, so the file must not wait for its destruction to appear.
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(ImageMediumTest, AnImageFormattedSmallerTakesTheNewSize) {
  const std::string path = File("big.img", testing::MakeImage(testing::FormatOf(1440)));
  {
    ImageMedium medium(path);
    for (uint8_t c = 0; c < 80; ++c) {
      for (uint8_t h = 0; h < 2; ++h) {
        std::vector<platform::AddressField> fields;
        for (uint8_t s = 1; s <= 9; ++s) fields.push_back({c, h, s, 2});
        ASSERT_EQ(medium.Format(c, h, fields, 0xF6, {}), 0);
      }
    }
  }
  // 80 * 2 * 9 * 512 = 737280: the second half of the old 1474560 bytes has to be cut off, or the
  // size would still say 18 sectors.
  EXPECT_EQ(fs::file_size(path), 737280u);
  EXPECT_TRUE(ImageMedium::Check(path).Ok());
}

// Head 1 is never formatted, so the file must come out as 40 * 8 * 512 = 163840 bytes with no gaps
// for a second side.
TEST_F(ImageMediumTest, ASingleSidedLayout) {
  const std::string path = (dir.path() / "ss.img").string();
  {
    ImageMedium medium(path);
    std::vector<uint8_t> data(8 * 512);
    for (uint8_t c = 0; c < 40; ++c) {
      std::vector<platform::AddressField> fields;
      for (uint8_t s = 1; s <= 8; ++s) fields.push_back({c, 0, s, 2});
      ASSERT_EQ(medium.Format(c, 0, fields, 0xF6, {}), 0);
      std::fill(data.begin(), data.end(), c);
      ASSERT_EQ(medium.Write(c, 0, 1, 8, data.data()), 0);
    }
  }
  const auto bytes = Bytes(path);
  ASSERT_EQ(bytes.size(), 163840u);
  // One side is 8 * 512 = 4096 bytes, so cylinder 39 starts at 39 * 4096, and its data is its own
  // number.
  EXPECT_EQ(bytes[39 * 4096], 39);
}

TEST_F(ImageMediumTest, AFormattedTrackHoldsItsFillUnlessItIsWrittenWhole) {
  const std::string path = (dir.path() / "fill.img").string();
  std::vector<uint8_t> data(9 * 512, 0x11);
  std::vector<uint8_t> buffer(9 * 512);
  {
    ImageMedium medium(path);
    for (uint8_t h = 0; h < 2; ++h) {
      std::vector<platform::AddressField> fields;
      for (uint8_t s = 1; s <= 9; ++s) fields.push_back({0, h, s, 2});
      ASSERT_EQ(medium.Format(0, h, fields, 0xF6, {}), 0);
    }
    EXPECT_EQ(medium.Verify(0, 1, 1, 9), 0);
    ASSERT_EQ(medium.Read(0, 1, 1, 9, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(9 * 512, 0xF6));
    ASSERT_EQ(medium.Write(0, 0, 1, 9, data.data()), 0);  // the whole side
    // Sector 3 starts at 2 * 512 in its side; the sectors around it must keep the fill.
    ASSERT_EQ(medium.Write(0, 1, 3, 1, data.data()), 0);  // one sector of the other
    ASSERT_EQ(medium.Read(0, 1, 1, 9, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0xF6);
    EXPECT_EQ(buffer[2 * 512], 0x11);
  }
  const auto bytes = Bytes(path);
  ASSERT_EQ(bytes.size(), 2u * 9 * 512);
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 9 * 512, 0x11), 9 * 512);
  // The other 8 of the 9 sectors still hold the fill in the file too, not just in what the medium
  // reads back.
  EXPECT_EQ(std::count(bytes.begin() + 9 * 512, bytes.end(), 0xF6), 8 * 512);
  EXPECT_EQ(bytes[9 * 512 + 2 * 512], 0x11);
}

// Every track side written as the write pass writes it, formatted first when
// `format`; each side's bytes are its number. Gives the index of the first
// side whose write failed and its status, or the count of sides and 0.
std::pair<int, uint8_t> WriteSides(ImageMedium& medium, const testing::Format& f, bool format,
                                   bool verify) {
  std::vector<uint8_t> data(size_t{f.sectorsPerTrack} * 512);
  std::vector<uint8_t> back(data.size());
  int side = 0;
  for (uint8_t c = 0; c < f.tracks; ++c) {
    for (uint8_t h = 0; h < f.heads; ++h, ++side) {
      if (format) {
        std::vector<platform::AddressField> fields;
        for (uint8_t s = 1; s <= f.sectorsPerTrack; ++s) fields.push_back({c, h, s, 2});
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function gives a
        // pair.
        EXPECT_EQ(medium.Format(c, h, fields, 0xF6, {}), 0);
      }
      // The formats used here have at most 160 sides, so the number fits a byte and no two sides
      // look alike.
      std::fill(data.begin(), data.end(), static_cast<uint8_t>(side));
      if (const uint8_t status = medium.Write(c, h, 1, f.sectorsPerTrack, data.data())) {
        return {side, status};
      }
      if (verify) {
        EXPECT_EQ(medium.Read(c, h, 1, f.sectorsPerTrack, back.data()), 0);
        EXPECT_EQ(back, data) << "cylinder " << int{c} << " head " << int{h};
      }
    }
  }
  // The loop has counted past the last side, so this is the number of sides, as the callers expect
  // on success.
  return {side, 0};
}

// What the file holds after the first `sides` sides were written by WriteSides; 0 gives no bytes.
std::vector<uint8_t> SidesImage(const testing::Format& f, int sides) {
  const size_t side_bytes = size_t{f.sectorsPerTrack} * 512;
  std::vector<uint8_t> image;
  for (int side = 0; side < sides; ++side)
    image.insert(image.end(), side_bytes, static_cast<uint8_t>(side));
  return image;
}

// Writes are gathered into blocks: what a read or verify sees, what the file
// holds once the medium leaves, and the room it takes on the disk are those
// of writing every track side through.
TEST_F(ImageMediumTest, GatheredWritesReadBackAndReachTheFileWhole) {
  // 360 KB and 720 KB images both have 9 sectors a track, so the third case ends at 368640 bytes
  // where the same first track could lead to 737280; room taken for the larger must be given back.
  const struct {
    const char* name;
    uint16_t kilo_bytes;
    bool existing;  // an image of the format is there, else a new file is formatted
    bool verify;
  } cases[] = {
      {"1.44 MB onto a new file", 1440, false, false},
      {"1.44 MB onto an existing image, verified", 1440, true, true},
      {"360 KB onto a new file, verified: smaller than the largest 9-sector image", 360, false,
       true},
      {"160 KB onto an existing image", 160, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Format& f = testing::FormatOf(c.kilo_bytes);
    const std::string path = (dir.path() / "gathered.img").string();
    // The cases share one name, and an image left by the case before would turn a new file into an
    // existing one.
    fs::remove(path);
    if (c.existing) File("gathered.img", testing::MakeImage(f));
    {
      ImageMedium medium(path);
      EXPECT_EQ(WriteSides(medium, f, !c.existing, c.verify),
                std::make_pair(f.tracks * f.heads, uint8_t{0}));
    }
    EXPECT_EQ(Bytes(path), SidesImage(f, f.tracks * f.heads));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes, so this is the room really taken, which the file's size
    // alone would not show.
    EXPECT_LE(info.st_blocks * 512, info.st_size) << "room reserved beyond the image stays taken";
  }
}

// Where the file cannot grow past a size, the write that would take it there
// fails on its own track side with the controller's failure, as when every
// side was written through, and the file holds every side before it.
TEST_F(ImageMediumTest, AWriteThatFindsNoRoomFailsOnItsOwnTrackSide) {
  const testing::Format& f = testing::FormatOf(1440);
  const rlim_t side_bytes = rlim_t{f.sectorsPerTrack} * 512;
  // Half a side of room does not help: with 61.5 sides, 566784 bytes, side 61 would end at 571392,
  // so it fails and the 61 sides before it count. Formatting must still answer 0 with no room at
  // all, as WriteSides checks; the lack of room shows at the write.
  const struct {
    const char* name;
    bool existing;
    rlim_t room;
    int failing_side;
  } cases[] = {
      {"no room at all, a new file", false, 0, 0},
      {"room for 61.5 track sides, a new file", false, side_bytes * 61 + side_bytes / 2, 61},
      {"room for the whole image but the last side, a new file", false, side_bytes * 159, 159},
      {"room for 100 track sides, an existing image", true, side_bytes * 100, 100},
  };
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process; ignored, it lets the write past the limit fail with
  // an error the medium can turn into a status.
  const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / "full.img").string();
    fs::remove(path);
    if (c.existing) File("full.img", testing::MakeImage(f));
    std::pair<int, uint8_t> result;
    {
      ImageMedium medium(path);
      // A copy with just the soft limit lowered: the hard limit stays, so the old soft limit can
      // be set again without privileges.
      struct rlimit limit = saved;
      limit.rlim_cur = c.room;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      result = WriteSides(medium, f, !c.existing, false);
      // Lifted before the medium is destroyed, so the failure has to come from the write itself
      // and not from closing.
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    EXPECT_EQ(result, std::make_pair(c.failing_side, uint8_t{platform::kStatusControllerFailure}));
    const std::vector<uint8_t> bytes = Bytes(path);
    const std::vector<uint8_t> written = SidesImage(f, c.failing_side);
    // Checked first, as the comparison below reads as many bytes as were written. An existing
    // image may be longer.
    ASSERT_GE(bytes.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin()));
  }
  std::signal(SIGXFSZ, saved_signal);
}

// Root may write a file of mode 0444, so trying to open it for writing would not show the
// protection; the mode itself has to count.
TEST_F(ImageMediumTest, AFileWithoutItsOwnersWriteBitIsProtectedEvenForRoot) {
  const auto image = testing::MakeImage(testing::FormatOf(720));
  const std::string path = File("ro.img", image);
  ::chmod(path.c_str(), 0444);
  platform::InterruptVectors vectors;
  platform::Bios bios(vectors);
  bios.AttachDrive(1, platform::k1440);
  bios.Insert(1, std::make_unique<ImageMedium>(path));
  std::vector<uint8_t> buffer(9 * 512);
  EXPECT_EQ(bios.Diskette(platform::kDiskRead, 1, 0, 0, 1, 9, buffer.data()), 0);
  // 3 is the BIOS status of a write-protected diskette. The read before it succeeds, so the image
  // is in the drive and just the write is refused.
  EXPECT_EQ(bios.Diskette(platform::kDiskWrite, 1, 0, 0, 1, 9, buffer.data()), 3);
  EXPECT_EQ(Bytes(path), image);
}

}  // namespace
}  // namespace mirrox::host
