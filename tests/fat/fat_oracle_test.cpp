// The listing of a diskette's files against the tools of the field: for FAT
// images laid out by mkfs.fat and mformat and filled by mtools, in every DOS
// format, the files, sizes, allocation, times, byte runs, MD5 and SHA-1 are
// fiwalk's; the DFXML validates against the DFXML schema 1.1.1 (xmllint);
// sha256sum -c passes the manifest on the files mtools copies out; and the
// files a lost sector hits are those whose byte runs, as fiwalk gives them,
// cover it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "fat/fat_tools.h"
#include "host/fat/dfxml.h"
#include "host/fat/listing.h"
#include "host/fat/times.h"
#include "host/fat/views.h"
#include "host/files/hashes.h"
#include "support/test_pc.h"

namespace mirrox::testing {
namespace {

namespace fat = host::fat;

struct Scenario {
  std::string name;
  std::function<std::string(const std::string& image)> make;
  std::string script;
  fat::FatType type = fat::FatType::kFat12;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::string FullRootScript() {
  // With the label, 223 files fill the 224 entries; the 224th finds no room.
  return "set -e\nfor i in $(seq 1 223); do printf 'file %d\\n' $i >F$i.TXT; done\n"
         "mcopy -m -i \"$IMG\" F*.TXT ::/\n"
         "printf 'one too many\\n' >MORE.TXT\n! mcopy -i \"$IMG\" MORE.TXT ::/\n";
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> rows;
  for (const Format& format : kFormats) {
    rows.push_back({std::to_string(format.kiloBytes) + "KB",
                    [format](const std::string& image) { return FatCommand(format, image); },
                    kScenarioScript});
  }
  rows.push_back({"FullRootDirectory",
                  [](const std::string& image) { return FatCommand(FormatOf(1440), image); },
                  FullRootScript()});
  rows.push_back({"Fat16On2880KB",
                  [](const std::string& image) {
                    return "mkfs.fat -C -F 16 -s 1 -n DISK '" + image + "' 2880";
                  },
                  kScenarioScript, fat::FatType::kFat16});
  return rows;
}

std::string Whole(const std::optional<fat::Timestamp>& time) {
  if (!time) return "";
  fat::Timestamp seconds = *time;
  seconds.hundredths = 0;
  return fat::IsoText(seconds);
}

std::string DayOf(const std::optional<fat::Timestamp>& date) {
  return date ? fat::IsoText(*date).substr(0, 10) + "T00:00:00" : "";
}

class FatOracleTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    image_ = ScriptedImage(dir_.path().string(), GetParam().make(ImagePath(dir_.path().string())),
                           GetParam().script);
    ASSERT_FALSE(image_.empty()) << "the image could not be made";
    bytes_ = FileBytes(image_);
    std::optional<FiwalkVolume> oracle = Fiwalk(image_);
    ASSERT_TRUE(oracle) << "fiwalk failed";
    oracle_ = std::move(*oracle);
  }

  fat::Listing List(std::span<const fat::SectorState> states = {}) const {
    host::Result<fat::Listing> listing = fat::ReadFiles({bytes_, states, fat::CodePage::k437});
    EXPECT_TRUE(listing) << listing.Reason();
    return listing ? std::move(*listing) : fat::Listing{};
  }

  const fat::FileEntry* Ours(const fat::Listing& listing, const FiwalkFile& theirs) const {
    for (const fat::FileEntry& file : listing.files) {
      if (SameName(theirs.filename, file.path)) return &file;
    }
    return nullptr;
  }

  TempDir dir_;
  std::string image_;
  std::vector<uint8_t> bytes_;
  FiwalkVolume oracle_;
};

TEST_P(FatOracleTest, TheFilesAreFiwalks) {
  const fat::Listing listing = List();
  EXPECT_EQ(listing.volume.type, GetParam().type);
  EXPECT_EQ(listing.volume.type == fat::FatType::kFat12 ? "fat12" : "fat16", oracle_.ftype);
  EXPECT_EQ(listing.volume.totalSectors, oracle_.blockCount);
  EXPECT_EQ(listing.label, "DISK");
  EXPECT_EQ(listing.files.size(), oracle_.files.size());
  EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
  for (const FiwalkFile& theirs : oracle_.files) {
    SCOPED_TRACE(theirs.filename);
    const fat::FileEntry* ours = Ours(listing, theirs);
    if (!ours) {
      ADD_FAILURE() << "not listed";
      continue;
    }
    EXPECT_EQ(ours->size, theirs.size);
    EXPECT_EQ(!ours->deleted, theirs.allocated);
    EXPECT_EQ(ours->directory, theirs.nameType == "d");
    EXPECT_EQ(Whole(fat::WriteTime(ours->times)), theirs.mtime);
    EXPECT_EQ(DayOf(fat::AccessDate(ours->times)), theirs.atime);
    EXPECT_EQ(Whole(fat::CreationTime(ours->times)), theirs.crtime);
    ASSERT_TRUE(ours->digests);
    // fiwalk hashes nothing of an empty file.
    if (ours->readBytes > 0) {
      EXPECT_EQ(host::HexOf(ours->digests->md5), theirs.md5);
      EXPECT_EQ(host::HexOf(ours->digests->sha1), theirs.sha1);
    }
    std::vector<FiwalkRun> runs;
    for (const fat::ByteRun& run : ours->runs) {
      runs.push_back({run.fileOffset, run.imageOffset, run.length});
    }
    EXPECT_EQ(runs, theirs.runs);
    EXPECT_TRUE(ours->problems.empty()) << ours->problems.front();
  }
}

TEST_P(FatOracleTest, TheDfxmlValidates) {
  const fat::Listing listing = List();
  const host::Result<std::string> document = fat::DfxmlDocument(
      {"mirrox", "2.00", "mirrox --dfxml disk.xml A: B:", "2027-01-05T04:40:16Z", image_}, listing);
  ASSERT_TRUE(document) << document.Reason();
  const std::string file = dir_.path() / "disk.xml";
  std::ofstream(file, std::ios::binary) << *document;
  const std::string schema = std::string(MIRROX_SOURCE_DIR) + "/tests/data/dfxml-1.1.1/dfxml.xsd";
  const std::string log = dir_.path() / "xmllint.log";
  EXPECT_EQ(Shell("xmllint --nonet --noout --schema '" + schema + "' '" + file + "'", log), 0)
      << FileText(log);
}

TEST_P(FatOracleTest, SumCheckPassesTheManifestOnTheFilesCopiedOut) {
  const fat::Listing listing = List();
  const std::string manifest = fat::Manifest(listing);
  const std::string out = dir_.path() / "out";
  std::ofstream(dir_.path() / "disk.sha256", std::ios::binary) << manifest;
  const std::string env = ToolEnvironment(dir_.path().string(), image_);
  ASSERT_EQ(Shell(env + "mkdir out && mcopy -s -m -n -i \"$IMG\" '::/*' out/"), 0);
  const std::string log = dir_.path() / "sha256sum.log";
  EXPECT_EQ(Shell("cd '" + out + "' && sha256sum --strict -c ../disk.sha256", log), 0)
      << FileText(log);
  // Every file mtools copies out is in the manifest.
  const std::string count = dir_.path() / "count";
  ASSERT_EQ(Shell("find '" + out + "' -type f | wc -l", count), 0);
  const size_t lines = static_cast<size_t>(std::count(manifest.begin(), manifest.end(), '\n'));
  EXPECT_EQ(std::to_string(lines) + "\n", FileText(count));
}

TEST_P(FatOracleTest, TheFilesHitAreThoseWhoseRunsCoverTheLostSectors) {
  // A sector of each of a few of fiwalk's files, the middle of the last one's
  // last run, a sector of FAT 1, and the last sector of the diskette.
  const uint32_t sectors = static_cast<uint32_t>(bytes_.size() / 512);
  std::set<uint32_t> lost = {1, sectors - 1};
  for (size_t i = 0; i < oracle_.files.size(); i += 3) {
    const std::vector<FiwalkRun>& runs = oracle_.files[i].runs;
    if (runs.empty()) continue;
    lost.insert(static_cast<uint32_t>((runs.back().imageOffset + runs.back().length / 2) / 512));
  }
  // Each kind of damage in turn, and a deleted-data mark, whose data is read good.
  std::vector<fat::SectorState> states(sectors, fat::SectorState::kGood);
  std::vector<uint8_t> damaged = bytes_;
  const fat::SectorState kinds[] = {fat::SectorState::kBadData, fat::SectorState::kNotFound,
                                    fat::SectorState::kDeleted, fat::SectorState::kNotRead,
                                    fat::SectorState::kDeletedBadData};
  size_t kind = 0;
  for (const uint32_t s : std::set<uint32_t>(lost)) {
    states[s] = kinds[kind++ % std::size(kinds)];
    if (!fat::Lost(states[s])) lost.erase(s);
    // A sector not found leaves zeros in the copy.
    if (states[s] == fat::SectorState::kNotFound) {
      std::fill_n(damaged.begin() + s * 512, 512, uint8_t{0});
    }
  }
  host::Result<fat::Listing> listing = fat::ReadFiles({damaged, states, fat::CodePage::k437});
  ASSERT_TRUE(listing) << listing.Reason();
  const auto listed = [&](const std::string& name) -> const fat::FileEntry* {
    for (const fat::FileEntry& file : listing->files) {
      if (SameName(name, file.path)) return &file;
    }
    return nullptr;
  };
  std::set<std::string> expected;
  std::set<std::string> hit_directories;
  for (const FiwalkFile& file : oracle_.files) {
    for (const FiwalkRun& run : file.runs) {
      for (uint64_t s = run.imageOffset / 512; s * 512 < run.imageOffset + run.length; ++s) {
        if (lost.count(static_cast<uint32_t>(s)) == 0) continue;
        expected.insert(file.filename);
        if (file.nameType == "d") hit_directories.insert(file.filename + "/");
      }
    }
  }
  // What a directory's lost sector held is not listed; everything else is.
  for (const FiwalkFile& file : oracle_.files) {
    if (listed(file.filename)) continue;
    SCOPED_TRACE(file.filename + " is not listed");
    EXPECT_TRUE(std::any_of(hit_directories.begin(), hit_directories.end(),
                            [&](const std::string& d) { return file.filename.rfind(d, 0) == 0; }));
    expected.erase(file.filename);
  }
  std::set<std::string> hit;
  for (const std::string& name : expected) {
    if (!listed(name)->lost.empty()) hit.insert(name);
  }
  EXPECT_EQ(hit, expected);
  size_t damaged_files = 0;
  for (const fat::FileEntry& file : listing->files) {
    damaged_files += file.lost.empty() ? 0 : 1;
    for (const fat::LostRange& range : file.lost) {
      EXPECT_EQ(lost.count(range.sectorIndex), 1u) << file.path << " sector " << range.sectorIndex;
      EXPECT_EQ(range.state, states[range.sectorIndex]);
      EXPECT_EQ(range.address, listing->AddressOf(range.sectorIndex));
    }
  }
  EXPECT_EQ(damaged_files, expected.size());
  ASSERT_GE(listing->areas.size(), 2u);
  EXPECT_EQ(listing->areas[1].name, "FAT 1");
  EXPECT_EQ(listing->areas[1].lost.size(), lost.count(1));
}

INSTANTIATE_TEST_SUITE_P(Images, FatOracleTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace mirrox::testing
