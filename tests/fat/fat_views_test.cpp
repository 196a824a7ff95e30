// The listing as the run shows it: the damage lines exactly as the operator
// reads them, the manifest as sha256sum reads it, the holder of each sector,
// the times as calendar fields, the report's files and file system valid
// against the report's schema, and the DFXML of a damaged or unreadable
// diskette valid against the DFXML schema (xmllint).

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "fat/fat_tools.h"
#include "host/fat/dfxml.h"
#include "host/fat/files_json.h"
#include "host/fat/listing.h"
#include "host/fat/times.h"
#include "host/fat/views.h"
#include "host/report/report_json.h"
#include "support/test_pc.h"

namespace mirrox::testing {
namespace {

namespace fat = host::fat;

fat::LostRange LostAt(uint8_t cylinder, uint8_t head, uint8_t sector, uint32_t length = 512) {
  return {0, length, 0, {cylinder, head, sector}, fat::SectorState::kBadData};
}

// A file of the root, or of the listing's first entry.
fat::FileEntry FileNamed(const std::string& short_name, uint32_t size,
                         std::vector<fat::LostRange> lost, size_t parent = fat::kNoParent) {
  fat::FileEntry file;
  file.shortName = short_name;
  file.path = short_name;
  file.parent = parent;
  file.size = size;
  file.lost = std::move(lost);
  return file;
}

TEST(FatViewsTest, EachDamagedFileIsOneLineInTheDosFormOfItsPath) {
  struct Case {
    const char* name;
    fat::FileEntry file;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"two sectors of a side",
       FileNamed("DATA.BIN", 100000, {LostAt(5, 0, 3), LostAt(5, 0, 4)}, 0),
       "SUB\\DATA.BIN: 1,024 of 100,000 bytes lost (Track 5, Head 0, sectors 3-4)"},
      {"one sector", FileNamed("A.TXT", 700, {LostAt(0, 1, 9, 188)}),
       "A.TXT: 188 of 700 bytes lost (Track 0, Head 1, sector 9)"},
      {"two sides", FileNamed("B.TXT", 2048, {LostAt(5, 0, 17), LostAt(5, 0, 18), LostAt(5, 1, 1)}),
       "B.TXT: 1,536 of 2,048 bytes lost (Track 5, Head 0, sectors 17-18; Track 5, Head 1, sector "
       "1)"},
      {"spans apart on a side",
       FileNamed("C.TXT", 4096, {LostAt(7, 1, 3), LostAt(7, 1, 5), LostAt(7, 1, 6)}),
       "C.TXT: 1,536 of 4,096 bytes lost (Track 7, Head 1, sectors 3, 5-6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fat::Listing listing;
    listing.files.push_back(FileNamed("SUB", 512, {}));
    listing.files.push_back(c.file);
    listing.files.push_back(FileNamed("INTACT.TXT", 10, {}, 0));
    EXPECT_EQ(fat::DamageLines(listing), std::vector<std::string>{c.line});
  }
}

TEST(FatViewsTest, TenLinesAtMostThenHowManyMore) {
  fat::Listing listing;
  listing.areas.push_back({"FAT 1", 1, 9, {LostAt(0, 0, 2)}});
  for (int n = 0; n < 12; ++n) {
    const std::string name = std::string("F").append(std::to_string(n)).append(".TXT");
    listing.files.push_back(FileNamed(name, 512, {LostAt(9, 0, 1)}));
  }
  listing.files[11].deleted = true;
  const std::vector<std::string> lines = fat::DamageLines(listing);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "FAT 1: 512 of 4,608 bytes lost (Track 0, Head 0, sector 2)");
  EXPECT_EQ(lines[9], "F8.TXT: 512 of 512 bytes lost (Track 9, Head 0, sector 1)");
  EXPECT_EQ(lines[10], "and 3 more");
  EXPECT_EQ(fat::DamageLines(listing, 13).back(),
            "F11.TXT (deleted): 512 of 512 bytes lost (Track 9, Head 0, sector 1)");
}

TEST(FatViewsTest, TheManifestIsWhatSha256sumReads) {
  fat::Listing listing;
  const auto file = [&](const std::string& path, bool deleted, bool directory, bool read) {
    fat::FileEntry f;
    f.path = path;
    f.deleted = deleted;
    f.directory = directory;
    if (read) f.digests = fat::Digests{{}, {}, {0xAB}};
    listing.files.push_back(f);
  };
  file("SUB", false, true, true);
  file("SUB/A long name.txt", false, false, true);
  file("_ONE.TXT", true, false, true);
  file("NOCLUSTER.TXT", false, false, false);
  file("back\\slash\nand line", false, false, true);
  const std::string hash = "ab" + std::string(62, '0');
  EXPECT_EQ(fat::Manifest(listing),
            hash + "  SUB/A long name.txt\n\\" + hash + "  back\\\\slash\\nand line\n");
}

TEST(FatViewsTest, TimesAsTheFatHoldsThem) {
  struct Case {
    const char* name;
    fat::EntryTimes times;
    std::string written, created, accessed;
  };
  // 2001-02-03 04:05:06: date (21 << 9 | 2 << 5 | 3), time (4 << 11 | 5 << 5 | 3).
  constexpr uint16_t kDate = 21 << 9 | 2 << 5 | 3;
  constexpr uint16_t kTime = 4 << 11 | 5 << 5 | 3;
  const std::vector<Case> cases = {
      {"all three",
       {kTime, kDate, kTime, kDate, 149, kDate},
       "2001-02-03T04:05:06",
       "2001-02-03T04:05:07.49",
       "2001-02-03T00:00:00"},
      {"never written", {0, 0, 0, 0, 0, 0}, "", "", ""},
      {"the first day of the FAT", {0, 33, 0, 0, 0, 0}, "1980-01-01T00:00:00", "", ""},
      {"hundredths past a second",
       {kTime, kDate, 0x001D, kDate, 199, 0},
       "2001-02-03T04:05:06",
       "2001-02-03T00:00:59.99",
       ""},
      {"the 29th of February of a leap year",
       {0, 20 << 9 | 2 << 5 | 29, 0, 0, 0, 0},
       "2000-02-29T00:00:00",
       "",
       ""},
      {"the 29th of February of another", {0, 21 << 9 | 2 << 5 | 29, 0, 0, 0, 0}, "", "", ""},
      {"month 13", {0, 21 << 9 | 13 << 5 | 1, 0, 0, 0, 0}, "", "", ""},
      {"25 o'clock", {25 << 11, kDate, 0, 0, 0, 0}, "", "", ""},
      {"200 hundredths", {0, 0, kTime, kDate, 200, 0}, "", "", ""},
  };
  const auto text = [](const std::optional<fat::Timestamp>& t) {
    return t ? fat::IsoText(*t) : "";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(fat::WriteTime(c.times)), c.written);
    EXPECT_EQ(text(fat::CreationTime(c.times)), c.created);
    EXPECT_EQ(text(fat::AccessDate(c.times)), c.accessed);
  }
}

class FatImageViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = ScriptedImage(
        dir_.path().string(), FatCommand(FormatOf(1440), ImagePath(dir_.path())), kScenarioScript);
    ASSERT_FALSE(path.empty());
    image_ = FileBytes(path);
    states_.assign(image_.size() / 512, fat::SectorState::kGood);
  }

  host::Result<fat::Listing> List() const {
    return fat::ReadFiles({image_, states_, fat::CodePage::k437});
  }
  const fat::FileEntry& Entry(const fat::Listing& listing, const std::string& path) const {
    for (const fat::FileEntry& file : listing.files) {
      if (file.path == path) return file;
    }
    ADD_FAILURE() << path << " is not listed";
    return listing.files.front();
  }
  // Damage on FAT 1, on the fragmented file's second run, on a deleted file.
  void Damage() {
    const fat::Listing intact = *List();
    states_[1] = fat::SectorState::kBadData;
    const fat::FileEntry& frag = Entry(intact, "SUB/FRAG.BIN");
    states_[frag.runs[1].imageOffset / 512] = fat::SectorState::kNotFound;
    states_[frag.runs[1].imageOffset / 512 + 1] = fat::SectorState::kNotRead;
    states_[Entry(intact, "Deleted long name.txt").runs[0].imageOffset / 512] =
        fat::SectorState::kDeletedBadData;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = dir_.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  TempDir dir_;
  std::vector<uint8_t> image_;
  std::vector<fat::SectorState> states_;
};

TEST_F(FatImageViewsTest, EachSectorNamesWhatHoldsIt) {
  const host::Result<fat::Listing> listing = List();
  ASSERT_TRUE(listing);
  const fat::SectorHolders holders(*listing);
  const fat::FileEntry& frag = Entry(*listing, "SUB/FRAG.BIN");
  const fat::FileEntry& gone = Entry(*listing, "Deleted long name.txt");
  EXPECT_EQ(holders.NameAt(0), "boot sector");
  EXPECT_EQ(holders.NameAt(10), "FAT 2");
  EXPECT_EQ(holders.NameAt(listing->volume.rootSector + 13), "root directory");
  EXPECT_EQ(holders.FileAt(frag.runs[1].imageOffset / 512 + 2), &frag);
  EXPECT_EQ(holders.NameAt(frag.runs[1].imageOffset / 512), "SUB/FRAG.BIN");
  EXPECT_EQ(holders.NameAt(gone.runs[0].imageOffset / 512), "Deleted long name.txt (deleted)");
  EXPECT_EQ(holders.NameAt(2879), "");
  EXPECT_EQ(holders.FileAt(2879), nullptr);
  EXPECT_EQ(holders.AreaAt(frag.runs[0].imageOffset / 512), nullptr);
}

TEST_F(FatImageViewsTest, TheDamageIsNamedOnTheLinesAfterARescue) {
  Damage();
  const host::Result<fat::Listing> listing = List();
  ASSERT_TRUE(listing);
  const fat::FileEntry& frag = Entry(*listing, "SUB/FRAG.BIN");
  const auto side = [](const fat::FileEntry& file, const std::string& sectors) {
    const fat::SectorAddress at = file.lost[0].address;
    return "Track " + std::to_string(at.cylinder) + ", Head " + std::to_string(at.head) + sectors +
           std::to_string(at.sector);
  };
  const std::vector<std::string> lines = fat::DamageLines(*listing);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "FAT 1: 512 of 4,608 bytes lost (Track 0, Head 0, sector 2)");
  EXPECT_EQ(lines[1], "SUB\\FRAG.BIN: 1,024 of 5,000 bytes lost (" + side(frag, ", sectors ") +
                          "-" + std::to_string(frag.lost[0].address.sector + 1) + ")");
  EXPECT_EQ(lines[2], "_ELETE~1.TXT (deleted): 512 of 900 bytes lost (" +
                          side(Entry(*listing, "Deleted long name.txt"), ", sector ") + ")");
}

TEST_F(FatImageViewsTest, TheReportsFilesFitItsSchema) {
  Damage();
  host::RunRecord run;
  run.version = "2.00";
  run.started = run.ended = "2027-01-05T04:40:16Z";
  for (int n = 0; n < 2; ++n) {
    host::CycleRecord cycle;
    cycle.source = {'A', "raw image", "disk.img"};
    run.cycles.push_back(cycle);
  }
  nlohmann::ordered_json report = nlohmann::ordered_json::parse(host::ReportJson(run));
  const host::Result<fat::Listing> listing = List();
  ASSERT_TRUE(listing);
  report["cycles"][0]["file_system"] = fat::FileSystemJson(listing);
  report["cycles"][0]["files"] = fat::FilesJson(listing);
  const host::Result<fat::Listing> none = host::Failure{
      "no file system: the boot sector gives 0 "
      "bytes per sector, not 512"};
  report["cycles"][1]["file_system"] = fat::FileSystemJson(none);
  report["cycles"][1]["files"] = fat::FilesJson(none);
  EXPECT_TRUE(report["cycles"][1]["files"].is_null());
  const nlohmann::ordered_json& frag = report["cycles"][0]["files"][5];
  EXPECT_EQ(frag["path"], "SUB/FRAG.BIN");
  EXPECT_EQ(frag["damaged"], true);
  EXPECT_EQ(frag["lost_bytes"], 1024);
  EXPECT_EQ(frag["lost"][0]["status"], "not-found");
  EXPECT_EQ(frag["byte_runs"].size(), 2u);
  const std::string file = Write("report.json", report.dump(2));
  const std::string log = dir_.path() / "check.log";
  EXPECT_EQ(
      Shell(std::string("python3 '") + MIRROX_SOURCE_DIR + "/tests/scripts/check_report.py' '" +
                MIRROX_SOURCE_DIR + "/doc/report.schema.json' '" + file + "'",
            log),
      0)
      << FileText(log);
}

TEST_F(FatImageViewsTest, TheFilesWrittenAPieceAtATimeAreTheDocumentsOwnText) {
  Damage();
  const host::Result<fat::Listing> listing = List();
  const host::Result<fat::Listing> none = host::Failure{"no file system: none"};
  for (const auto* l : {&listing, &none}) {
    SCOPED_TRACE(*l ? "files" : "no file system");
    // A report's "files", three levels in: {"cycles": [{"files": ...}]}.
    nlohmann::ordered_json document = {{"cycles", {{{"files", fat::FilesJson(*l)}}}}};
    std::string streamed;
    size_t pieces = 0;
    fat::WriteFilesJson(*l, 3, [&](std::span<const uint8_t> bytes) {
      streamed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      ++pieces;
    });
    const std::string whole = document.dump(2);
    const std::string marker = "\"files\": ";
    const size_t at = whole.find(marker) + marker.size();
    EXPECT_EQ(streamed,
              whole.substr(at, whole.size() - at - std::string("\n    }\n  ]\n}").size()));
    EXPECT_EQ(pieces, *l ? (*l)->files.size() + 1 : 1);
  }
}

TEST_F(FatImageViewsTest, TheDfxmlOfADamagedAndOfAnUnreadableDiskette) {
  Damage();
  // A creation time with hundredths, kept in the value.
  const fat::FileEntry hello = Entry(*List(), "HELLO.TXT");
  image_[hello.entryOffset + 13] = 149;
  const host::Result<fat::Listing> listing = List();
  const host::Result<fat::Listing> none = host::Failure{
      "no file system: the boot sector gives 0 "
      "bytes per sector, not 512"};
  const fat::Provenance provenance{"mirrox", "2.00", "mirrox --dfxml d.xml \xFF A: B:", "",
                                   "/dev/fd0"};
  const std::string schema = std::string(MIRROX_SOURCE_DIR) + "/tests/data/dfxml-1.1.1/dfxml.xsd";
  for (const auto* l : {&listing, &none}) {
    SCOPED_TRACE(*l ? "damaged" : "no file system");
    const host::Result<std::string> document = fat::DfxmlDocument(provenance, *l);
    ASSERT_TRUE(document) << document.Reason();
    const std::string file = Write("disk.xml", *document);
    const std::string log = dir_.path() / "xmllint.log";
    EXPECT_EQ(Shell("xmllint --nonet --noout --schema '" + schema + "' '" + file + "'", log), 0)
        << FileText(log);
    EXPECT_EQ(document->find("<volume") != std::string::npos, l->Ok());
    EXPECT_NE(document->find("\xEF\xBF\xBD A: B:</command_line>"), std::string::npos);
  }
  const std::string document = *fat::DfxmlDocument(provenance, listing);
  EXPECT_NE(document.find("<crtime>2001-02-03T04:05:07.49</crtime>"), std::string::npos);
  EXPECT_NE(document.find("status=\"not-found\""), std::string::npos);
  EXPECT_NE(fat::DfxmlDocument(provenance, none)
                ->find("<mirrox:no_file_system reason=\"no file system: the boot sector gives 0 "
                       "bytes per sector, not 512\"/>"),
            std::string::npos);
}

}  // namespace
}  // namespace mirrox::testing
