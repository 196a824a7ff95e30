// File systems broken by hand, from an image mtools filled: chains that are
// cross-linked, loop, leave the diskette's clusters or end early, a
// directory that holds itself, copies of the FAT that differ, sectors not
// read good where the file system keeps its own records. The listing ends
// with the reason told where it is found; a boot sector whose figures make
// no file system gives none, and why.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fat/fat_tools.h"
#include "host/fat/listing.h"
#include "support/test_pc.h"

namespace mirrox::testing {
namespace {

namespace fat = host::fat;
using Image = std::vector<uint8_t>;

constexpr const char* kFilesScript = R"(set -e
seq 1 100000 >pattern
head -c 1500 pattern >a; head -c 1000 pattern >b
mcopy -i "$IMG" a ::/A.TXT
mcopy -i "$IMG" b ::/B.TXT
mmd -i "$IMG" ::/SUB ::/SUB/DEEPER
mcopy -i "$IMG" b ::/SUB/DEEPER/C.TXT
mcopy -i "$IMG" a "::/A long file name.txt"
)";

fat::Listing ListingOf(const Image& image, std::span<const fat::SectorState> states = {},
                       fat::CodePage page = fat::CodePage::k437) {
  host::Result<fat::Listing> listing = fat::ReadFiles({image, states, page});
  EXPECT_TRUE(listing) << listing.Reason();
  return listing ? std::move(*listing) : fat::Listing{};
}

const fat::FileEntry& Entry(const fat::Listing& listing, const std::string& path) {
  for (const fat::FileEntry& file : listing.files) {
    if (file.path == path) return file;
  }
  ADD_FAILURE() << path << " is not listed";
  static const fat::FileEntry kNone;
  return kNone;
}

void SetWordAt(Image& image, size_t offset, uint16_t value) {
  image[offset] = static_cast<uint8_t>(value);
  image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A FAT12 entry, in every copy of the FAT.
void SetFat(Image& image, const fat::Volume& v, uint32_t cluster, uint16_t value) {
  for (uint32_t copy = 0; copy < v.fats; ++copy) {
    const size_t at = (v.reservedSectors + copy * v.sectorsPerFat) * 512 + cluster * 3 / 2;
    const uint16_t pair = static_cast<uint16_t>(image[at] | image[at + 1] << 8);
    SetWordAt(image, at,
              cluster % 2 == 0 ? static_cast<uint16_t>((pair & 0xF000) | value)
                               : static_cast<uint16_t>((pair & 0x000F) | value << 4));
  }
}

class FatBrokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = ScriptedImage(
        dir_.path().string(), FatCommand(FormatOf(1440), ImagePath(dir_.path())), kFilesScript);
    ASSERT_FALSE(path.empty());
    image_ = FileBytes(path);
    intact_ = ListingOf(image_);
    ASSERT_EQ(intact_.files.size(), 6u);
  }

  const fat::FileEntry& Intact(const std::string& path) const { return Entry(intact_, path); }

  TempDir dir_;
  Image image_;
  fat::Listing intact_;
};

struct Breakage {
  std::string name;
  // Breaks the image; the problems expected of the paths.
  std::function<std::vector<std::pair<std::string, std::string>>(Image&, const fat::Listing&)>
      apply;
};

std::string Cluster(const fat::Listing& listing, const std::string& path, uint32_t n = 0) {
  return std::to_string(Entry(listing, path).firstCluster + n);
}

TEST_F(FatBrokenTest, EachBreakageIsToldWhereItIsAndTheRestIsListed) {
  const fat::Volume& v = intact_.volume;
  const std::vector<Breakage> cases = {
      {"cross-linked chains",
       [&](Image& image, const fat::Listing& l) {
         // B's second cluster leads into A's second.
         const uint32_t a = Entry(l, "A.TXT").firstCluster;
         SetFat(image, v, Entry(l, "B.TXT").firstCluster + 1, static_cast<uint16_t>(a + 1));
         const std::string at = " at cluster " + std::to_string(a + 1);
         return std::vector<std::pair<std::string, std::string>>{
             {"B.TXT", "cross-linked with A.TXT" + at},
             {"A.TXT", "cross-linked with B.TXT" + at},
             {"B.TXT", "its chain has 4 clusters; its 1000 bytes need 2"}};
       }},
      {"a chain that loops",
       [&](Image& image, const fat::Listing& l) {
         const uint32_t a = Entry(l, "A.TXT").firstCluster;
         SetFat(image, v, a + 2, static_cast<uint16_t>(a));
         return std::vector<std::pair<std::string, std::string>>{
             {"A.TXT", "its chain loops back to cluster " + std::to_string(a)}};
       }},
      {"a chain out of range",
       [&](Image& image, const fat::Listing& l) {
         SetFat(image, v, Entry(l, "A.TXT").firstCluster, 4000);
         return std::vector<std::pair<std::string, std::string>>{
             {"A.TXT", "its chain reaches cluster 4000, outside the clusters 2 to 2848"},
             {"A.TXT", "its size is 1500 bytes; its chain of 1 clusters holds 512"}};
       }},
      {"a chain into a free cluster",
       [&](Image& image, const fat::Listing& l) {
         SetFat(image, v, Entry(l, "A.TXT").firstCluster + 1, 0);
         return std::vector<std::pair<std::string, std::string>>{
             {"A.TXT",
              "its chain reaches cluster " + Cluster(l, "A.TXT", 1) + ", which the FAT marks free"},
             {"A.TXT", "its size is 1500 bytes; its chain of 2 clusters holds 1024"}};
       }},
      {"a chain into a bad cluster",
       [&](Image& image, const fat::Listing& l) {
         SetFat(image, v, Entry(l, "A.TXT").firstCluster + 1, 0xFF7);
         return std::vector<std::pair<std::string, std::string>>{
             {"A.TXT",
              "its chain reaches cluster " + Cluster(l, "A.TXT", 1) + ", which the FAT marks bad"},
             {"A.TXT", "its size is 1500 bytes; its chain of 2 clusters holds 1024"}};
       }},
      {"a file larger than its chain",
       [&](Image& image, const fat::Listing& l) {
         SetWordAt(image, Entry(l, "A.TXT").entryOffset + 28, 50000);
         return std::vector<std::pair<std::string, std::string>>{
             {"A.TXT", "its size is 50000 bytes; its chain of 3 clusters holds 1536"}};
       }},
      {"a directory that contains itself",
       [&](Image& image, const fat::Listing& l) {
         SetWordAt(image, Entry(l, "SUB/DEEPER").entryOffset + 26,
                   static_cast<uint16_t>(Entry(l, "SUB").firstCluster));
         return std::vector<std::pair<std::string, std::string>>{
             {"SUB/DEEPER", "a directory cycle: its first cluster " + Cluster(l, "SUB") +
                                " is that of SUB, which holds it"}};
       }},
      {"a directory that is the root",
       [&](Image& image, const fat::Listing& l) {
         SetWordAt(image, Entry(l, "SUB/DEEPER").entryOffset + 26, 0);
         return std::vector<std::pair<std::string, std::string>>{
             {"SUB/DEEPER", "a directory cycle: its first cluster 0 is the root directory"}};
       }},
      {"a directory whose chain loops",
       [&](Image& image, const fat::Listing& l) {
         const uint32_t sub = Entry(l, "SUB").firstCluster;
         SetFat(image, v, sub, static_cast<uint16_t>(sub));
         return std::vector<std::pair<std::string, std::string>>{
             {"SUB", "its chain loops back to cluster " + std::to_string(sub)}};
       }},
  };
  for (const Breakage& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = image_;
    const auto expected = c.apply(image, intact_);
    const fat::Listing broken = ListingOf(image);
    for (const auto& [path, problem] : expected) {
      const std::vector<std::string>& problems = Entry(broken, path).problems;
      EXPECT_NE(std::find(problems.begin(), problems.end(), problem), problems.end())
          << path << ": " << problem << "\n  given: " << ::testing::PrintToString(problems);
    }
    // Every file is still listed but what a directory cycle would list again.
    for (const fat::FileEntry& file : intact_.files) {
      const bool under_cycle =
          c.name.find("directory that") != std::string::npos && file.path == "SUB/DEEPER/C.TXT";
      if (!under_cycle) Entry(broken, file.path);
    }
    EXPECT_LE(broken.files.size(), intact_.files.size());
  }
}

TEST_F(FatBrokenTest, CopiesOfTheFatThatDifferAreToldAndTheFirstIsRead) {
  Image image = image_;
  const fat::Volume& v = intact_.volume;
  image[(v.reservedSectors + v.sectorsPerFat) * 512 + 100] ^= 0x5A;
  const fat::Listing listing = ListingOf(image);
  EXPECT_EQ(
      listing.problems,
      std::vector<std::string>{
          "FAT 2 differs from FAT 1 in 1 bytes, the first at byte 100; FAT 1 is the one read"});
  EXPECT_EQ(listing.files.size(), intact_.files.size());
}

TEST_F(FatBrokenTest, ALostSectorOfTheFirstFatIsTakenFromTheSecond) {
  Image image = image_;
  const fat::Volume& v = intact_.volume;
  std::vector<fat::SectorState> states(image.size() / 512, fat::SectorState::kGood);
  states[v.reservedSectors] = fat::SectorState::kNotFound;
  std::fill_n(image.begin() + v.reservedSectors * 512, 512, uint8_t{0});
  const fat::Listing listing = ListingOf(image, states);
  EXPECT_EQ(listing.problems,
            std::vector<std::string>{
                "1 sectors of FAT 1 were not read good; another copy's stand for them"});
  for (const fat::FileEntry& file : intact_.files) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(Entry(listing, file.path).clusters, file.clusters);
    EXPECT_TRUE(Entry(listing, file.path).problems.empty());
  }
  ASSERT_EQ(listing.areas[1].lost.size(), 1u);
  EXPECT_EQ(listing.areas[1].lost[0].sectorIndex, v.reservedSectors);
}

TEST_F(FatBrokenTest, ADirectorysLostSectorHoldsNoEntriesNorEndsIt) {
  // The label and 19 files: the root's second sector holds the last four.
  TempDir dir;
  const std::string path = ScriptedImage(
      dir.path().string(), FatCommand(FormatOf(1440), ImagePath(dir.path())),
      "set -e\nfor i in $(seq 10 28); do echo $i >F$i.TXT; done\nmcopy -i \"$IMG\" F*.TXT ::/\n");
  ASSERT_FALSE(path.empty());
  Image image = FileBytes(path);
  ASSERT_EQ(ListingOf(image).files.size(), 19u);
  const uint32_t root = intact_.volume.rootSector;
  std::vector<fat::SectorState> states(image.size() / 512, fat::SectorState::kGood);
  states[root] = fat::SectorState::kNotFound;
  std::fill_n(image.begin() + root * 512, 512, uint8_t{0});
  const fat::Listing listing = ListingOf(image, states);
  std::vector<std::string> paths;
  for (const fat::FileEntry& file : listing.files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"F25.TXT", "F26.TXT", "F27.TXT", "F28.TXT"}));
  EXPECT_FALSE(listing.label);
  EXPECT_EQ(listing.problems,
            std::vector<std::string>{"the root directory: 1 sectors of its entries were not read "
                                     "good; what they hold is not listed"});
  ASSERT_EQ(listing.areas[3].name, "root directory");
  ASSERT_EQ(listing.areas[3].lost.size(), 1u);
  EXPECT_EQ(listing.areas[3].lost[0].state, fat::SectorState::kNotFound);
}

TEST_F(FatBrokenTest, ABrokenLongNameFallsBackToTheShortName) {
  Image image = image_;
  const fat::FileEntry& file = Intact("A long file name.txt");
  ASSERT_EQ(file.longName, "A long file name.txt");
  image[file.entryOffset - 32 + 13] ^= 0xFF;  // the checksum of the piece before the 8.3 entry
  const fat::Listing listing = ListingOf(image);
  const fat::FileEntry& fallen = Entry(listing, file.shortName);
  EXPECT_EQ(fallen.shortName, file.shortName);
  EXPECT_TRUE(fallen.longName.empty());
  EXPECT_EQ(listing.files.size(), intact_.files.size());
}

TEST_F(FatBrokenTest, ShortNamesAreShownInTheirCodePage) {
  Image image = image_;
  const fat::FileEntry& file = Intact("B.TXT");
  image[file.entryOffset + 1] = 0x9B;  // "B" then 9Bh: cent in 437, o-slash in 865
  const std::string base = "B\xC2\xA2.TXT";
  EXPECT_EQ(Entry(ListingOf(image), base).shortName, base);
  const std::string nordic = "B\xC3\xB8.TXT";
  const fat::Listing listing = ListingOf(image, {}, fat::CodePage::k865);
  EXPECT_EQ(listing.DosPathOf(Entry(listing, nordic)), nordic);
}

TEST_F(FatBrokenTest, BootSectorsThatMakeNoFileSystemSayWhy) {
  struct Case {
    const char* name;
    std::function<void(Image&)> apply;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"1024-byte sectors", [](Image& i) { SetWordAt(i, 11, 1024); },
       "the boot sector gives 1024 bytes per sector, not 512"},
      {"3 sectors per cluster", [](Image& i) { i[13] = 3; },
       "the boot sector gives 3 sectors per cluster"},
      {"no sectors per cluster", [](Image& i) { i[13] = 0; },
       "the boot sector gives 0 sectors per cluster"},
      {"no reserved sectors", [](Image& i) { SetWordAt(i, 14, 0); },
       "the boot sector gives no reserved sectors"},
      {"no FAT", [](Image& i) { i[16] = 0; }, "the boot sector gives 0 copies of the FAT"},
      {"three FATs", [](Image& i) { i[16] = 3; }, "the boot sector gives 3 copies of the FAT"},
      {"no root entries", [](Image& i) { SetWordAt(i, 17, 0); },
       "the boot sector gives no root directory entries"},
      {"no sectors per FAT", [](Image& i) { SetWordAt(i, 22, 0); },
       "the boot sector gives no sectors per FAT"},
      {"no geometry", [](Image& i) { SetWordAt(i, 24, 0); },
       "the boot sector gives 0 sectors per track and 2 heads"},
      {"no sectors",
       [](Image& i) {
         SetWordAt(i, 19, 0);
         std::fill_n(i.begin() + 32, 4, uint8_t{0});
       },
       "the boot sector gives no sectors"},
      {"more sectors than the diskette", [](Image& i) { SetWordAt(i, 19, 5760); },
       "the boot sector counts 5760 sectors, the diskette holds 2880"},
      {"a FAT too small", [](Image& i) { SetWordAt(i, 22, 1); },
       "its FAT of 1 sectors has room for 341 entries, not the 2865 of its clusters"},
      {"no room for data", [](Image& i) { SetWordAt(i, 14, 3000); },
       "its FATs and root directory take 3032 of its 2880 sectors"},
      {"another system's zeros", [](Image& i) { std::fill_n(i.begin(), 512, uint8_t{0}); },
       "the boot sector gives 0 bytes per sector, not 512"},
      {"less than a sector", [](Image& i) { i.resize(100); }, "the image holds no boot sector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = image_;
    c.apply(image);
    const host::Result<fat::Listing> listing = fat::ReadFiles({image, {}, fat::CodePage::k437});
    EXPECT_FALSE(listing);
    EXPECT_EQ(listing.Reason(), "no file system: " + c.reason);
  }
}

TEST_F(FatBrokenTest, TheStatesGivenMustBeTheImagesSectors) {
  const std::vector<fat::SectorState> states(10, fat::SectorState::kGood);
  const host::Result<fat::Listing> listing = fat::ReadFiles({image_, states, fat::CodePage::k437});
  EXPECT_EQ(listing.Reason(), "the states of 10 sectors were given for 2880 sectors");
}

}  // namespace
}  // namespace mirrox::testing
