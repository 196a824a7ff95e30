// The files on the copied diskette, as the whole program gives them: in the
// report, as DFXML that validates, as a manifest sha256sum checks, and after
// a rescue the files its damage hits, named on standard error, in the report
// and in the picture.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/binary_run.h"
#include "host/archives/imagedisk.h"
#include "support/imagedisk_files.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FilesTest : public BinaryTest {
 protected:
  FilesTest() {
    // A nested directory, a long name, an empty file, and a file over
    // several tracks: DATA.BIN's 20 KB from sector 34 of the image on.
    EXPECT_EQ(Shell("cd '" + work.path().string() +
                    "' && mkfs.fat -C -n FILES disk.img 1440 && head -c 20480 /dev/urandom >data"
                    " && printf hello >hello && : >empty && mmd -i disk.img ::SUB"
                    " && mcopy -i disk.img data ::SUB/DATA.BIN && mcopy -i disk.img hello"
                    " '::A long name.txt' && mcopy -i disk.img empty ::EMPTY"),
              0);
  }
};

TEST_F(FilesTest, TheReportTheDfxmlAndTheManifestOfACopy) {
  const Result r =
      Run("--drive A=disk.img --drive B=copy.img --batch --report run.json --dfxml disk.xml "
          "--manifest disk.sha256 A: B:");
  ASSERT_EQ(r.code, 0) << r.err;
  const json files = Report("run.json")["cycles"][0]["files"];
  std::set<std::string> paths;
  for (const json& file : files) paths.insert(file["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{"SUB", "SUB/DATA.BIN", "A long name.txt", "EMPTY"}));
  const std::string schema = std::string(MIRROX_SOURCE_DIR) + "/tests/data/dfxml-1.1.1/dfxml.xsd";
  EXPECT_EQ(Tool("xmllint --nonet --noout --schema '" + schema + "' '" + Path("disk.xml") + "'"),
            "0:" + Path("disk.xml") + " validates\n");
  EXPECT_NE(Text(Path("disk.xml")).find("<filename>SUB/DATA.BIN</filename>"), std::string::npos);
  // The manifest checks the files as mtools copies them out of the copy.
  EXPECT_EQ(Tool("cd '" + work.path().string() +
                 "' && mkdir out && cd out && mcopy -s -i ../copy.img '::*' . &&"
                 " sha256sum --strict -c ../disk.sha256 | sort"),
            "0:A long name.txt: OK\nEMPTY: OK\nSUB/DATA.BIN: OK\n");
}

// Sectors a rescue could not read, on the data of a file: standard error,
// the report and the picture name it.
TEST_F(FilesTest, TheFilesARescueLostSectorsOfAreNamed) {
  host::disk::Image image = testing::ImageDiskOf(testing::ReadBytes(Path("disk.img")), 2, 18);
  // DATA.BIN lies at the start of the data area; a sector of it not found.
  const json listing = [&] {
    Run("--drive A=disk.img --drive B=plain.img --batch --report first.json A: B:");
    return Report("first.json")["cycles"][0]["files"];
  }();
  uint64_t offset = 0;
  for (const json& file : listing) {
    if (file["path"] == "SUB/DATA.BIN") offset = file["byte_runs"][0]["image_offset"];
  }
  ASSERT_GT(offset, 0u);
  const auto sector = static_cast<uint32_t>(offset / 512 + 2);
  const auto cylinder = static_cast<uint8_t>(sector / 36);
  const auto head = static_cast<uint8_t>(sector % 36 / 18);
  const auto id = static_cast<uint8_t>(sector % 18 + 1);
  testing::SectorOf(image, cylinder, head, id).state = host::disk::SectorState::kNotFound;
  testing::SectorOf(image, cylinder, head, id).data.clear();
  testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(image));
  const Result r =
      Run("--rescue --drive A=damaged.imd --drive B=copy.img --batch --report run.json "
          "--picture p.svg A: B:");
  ASSERT_EQ(r.code, 3) << r.err;
  const std::string line = "mirrox: SUB\\DATA.BIN: 512 of 20,480 bytes lost (Track " +
                           std::to_string(cylinder) + ", Head " + std::to_string(head) +
                           ", sector " + std::to_string(id) + ")\n";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  const json report = Report("run.json");
  for (const json& file : report["cycles"][0]["files"]) {
    SCOPED_TRACE(file["path"].get<std::string>());
    EXPECT_EQ(file["lost"].size(), file["path"] == "SUB/DATA.BIN" ? 1u : 0u);
  }
  EXPECT_NE(Text(Path("p.svg"))
                .find("Cylinder " + std::to_string(cylinder) + ", head " + std::to_string(head) +
                      ", sector " + std::to_string(id) + ": not found in SUB/DATA.BIN"),
            std::string::npos);
}

}  // namespace
}  // namespace mirrox
