#include "host/media/mapped_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/media/image_medium.h"
#include "support/imagedisk_files.h"
#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

namespace fs = std::filesystem;
using platform::SectorOutcome;

class MappedImageTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  // A 360 KB target written whole, with the damage given, ended or not.
  void WriteCopy(bool finished) {
    auto medium = MappedImage::Target(std::make_unique<ImageMedium>(Path("copy.img")),
                                      Path("copy.img"), Path("copy.map"), {});
    // One track of 9 sectors of 512 bytes, written again for each of the 80 tracks.
    std::vector<uint8_t> track(9 * 512, 0x5A);
    medium->CopyBegins();
    for (uint8_t c = 0; c < 40; ++c) {
      for (uint8_t h = 0; h < 2; ++h) {
        std::vector<platform::AddressField> fields;
        // Sector numbers start at 1, and size code 2 means 512 bytes (128 << 2).
        for (uint8_t s = 1; s <= 9; ++s) fields.push_back({c, h, s, 2});
        ASSERT_EQ(medium->Format(c, h, fields, 0xF6, {250, true}), 0);
        ASSERT_EQ(medium->Write(c, h, 1, 9, track.data()), 0);
      }
    }
    // The map counts sectors from 0 as (cylinder * 2 + head) * 9 + sector - 1, so this one is 9 +
    // 1 = 10, the next 54 + 8 = 62.
    EXPECT_TRUE(medium->KeepDamage(0, 1, 2, SectorOutcome::kBadData));
    EXPECT_TRUE(medium->KeepDamage(3, 0, 9, SectorOutcome::kNotFound));
    EXPECT_TRUE(medium->KeepDamage(4, 0, 1, SectorOutcome::kDeleted));
    if (finished) medium->CopyEnds();
  }

  testing::TempDir dir;
};

TEST_F(MappedImageTest, AFinishedCopyGetsItsMapAndAnUnfinishedOneNone) {
  WriteCopy(false);
  EXPECT_FALSE(fs::exists(Path("copy.map")));
  WriteCopy(true);
  ASSERT_TRUE(fs::exists(Path("copy.map")));
  const Result<rescue_map::Unfinished> bad = ReadSourceMap(Path("copy.img"), Path("copy.map"));
  ASSERT_TRUE(bad) << bad.Reason();
  // Cylinder 0 head 1 sector 2 and cylinder 3 head 0 sector 9; a deleted sector is good.
  EXPECT_EQ(bad->sectors, (std::set<uint32_t>{10, 62}));
}

TEST_F(MappedImageTest, ASourceAnswersItsMappedSectorsAsBadData) {
  testing::WriteBytes(Path("source.img"), testing::MakeImage(testing::FormatOf(360)));
  auto medium =
      MappedImage::Source(std::make_unique<ImageMedium>(Path("source.img")), 2, 9, {10, 62});
  std::vector<uint8_t> buffer(9 * 512);
  EXPECT_EQ(medium->Read(0, 0, 1, 9, buffer.data()), 0);
  // Head 1 holds sectors 9 to 17, so one bad sector, 10, fails the whole read; sector 9 alone,
  // next, reads well.
  EXPECT_EQ(medium->Read(0, 1, 1, 9, buffer.data()), platform::kStatusCrcError);
  EXPECT_EQ(medium->Read(0, 1, 1, 1, buffer.data()), 0);
  EXPECT_EQ(medium->Verify(3, 0, 9, 1), platform::kStatusCrcError);
  // Starts as true, so the check below shows that ReadSector sets it even when it fails.
  bool deleted = true;
  EXPECT_EQ(medium->ReadSector(0, 1, 2, buffer.data(), deleted), platform::kStatusCrcError);
  EXPECT_FALSE(deleted);
  EXPECT_FALSE(medium->KeepDamage(0, 0, 1, SectorOutcome::kBadData));
}

}  // namespace
}  // namespace mirrox::host
