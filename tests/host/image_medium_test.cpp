#include "host/media/image_medium.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }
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
            "1000 bytes is not the size of a diskette image");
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
  struct stat before {};
  ::stat(path.c_str(), &before);
  {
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
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ImageMediumTest, AMissingTargetIsCreatedWhenItIsFormatted) {
  const std::string path = (dir.path() / "new.img").string();
  ImageMedium medium(path);
  std::vector<uint8_t> buffer(9 * 512);
  EXPECT_EQ(medium.Write(0, 0, 1, 9, buffer.data()), platform::kStatusAddressMark);
  EXPECT_FALSE(fs::exists(path));
  std::vector<platform::AddressField> fields;
  for (uint8_t s = 1; s <= 9; ++s) fields.push_back({0, 0, s, 2});
  EXPECT_EQ(medium.Format(0, 0, fields, 0xF6, {}), 0);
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
  EXPECT_EQ(fs::file_size(path), 737280u);
  EXPECT_TRUE(ImageMedium::Check(path).Ok());
}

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
    ASSERT_EQ(medium.Write(0, 1, 3, 1, data.data()), 0);  // one sector of the other
    ASSERT_EQ(medium.Read(0, 1, 1, 9, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0xF6);
    EXPECT_EQ(buffer[2 * 512], 0x11);
  }
  const auto bytes = Bytes(path);
  ASSERT_EQ(bytes.size(), 2u * 9 * 512);
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 9 * 512, 0x11), 9 * 512);
  EXPECT_EQ(std::count(bytes.begin() + 9 * 512, bytes.end(), 0xF6), 8 * 512);
  EXPECT_EQ(bytes[9 * 512 + 2 * 512], 0x11);
}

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
  EXPECT_EQ(bios.Diskette(platform::kDiskWrite, 1, 0, 0, 1, 9, buffer.data()), 3);
  EXPECT_EQ(Bytes(path), image);
}

}  // namespace
}  // namespace mirrox::host
