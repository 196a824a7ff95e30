// The run's report as a script reads it: valid against its schema, its
// hashes those sha256sum gives, written however the run ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "e2e/binary_run.h"
#include "host/archives/imagedisk.h"
#include "support/imagedisk_files.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReportTest : public BinaryTest {
 protected:
  ReportTest() {
    EXPECT_EQ(Shell("cd '" + work.path().string() +
                    "' && mkfs.fat -C -n ARCHIVE -i 1A2B3C4D src.img 1440 && head -c 300000 "
                    "/dev/urandom >data && mcopy -i src.img data ::DATA"),
              0);
  }
  std::string Sha256Sum(const std::string& name) {
    const std::string out = Path("sum.txt");
    EXPECT_EQ(std::system(("sha256sum '" + Path(name) + "' >'" + out + "'").c_str()), 0);
    return Text(out).substr(0, 64);
  }
  // A file made by a shell line run in the work directory.
  void Make(const std::string& line) {
    ASSERT_EQ(Shell("cd '" + work.path().string() + "' && " + line), 0);
  }
};

TEST_F(ReportTest, ACleanCopyVerifiedAndCompared) {
  const Result r = Run("--report r.json --drive A=src.img --drive B=copy.img --batch A: B: /V /C");
  ASSERT_EQ(r.code, 0) << r.out;
  const json report = Report();
  EXPECT_EQ(report["schema"], 1);
  EXPECT_EQ(report["exit_status"], 0);
  EXPECT_TRUE(report["error"].is_null());
  // The DOS part of the command line stands alone here, without the options that begin with two
  // dashes.
  EXPECT_EQ(report["dos_command_line"], "A: B: /V /C");
  ASSERT_EQ(report["cycles"].size(), 1u);
  const json& cycle = report["cycles"][0];
  // Whole objects are compared, so a key added to or missing from the report fails here as much as
  // a wrong value does.
  EXPECT_EQ(cycle["source"], json({{"drive", "A:"}, {"kind", "raw image"}, {"path", "src.img"}}));
  // The capacity follows from the geometry: 80 tracks * 2 heads * 18 sectors * 512 bytes =
  // 1474560.
  EXPECT_EQ(cycle["format"], json({{"tracks", 80},
                                   {"heads", 2},
                                   {"sectors_per_track", 18},
                                   {"media_byte", 0xF0},
                                   {"capacity_bytes", 1474560}}));
  EXPECT_EQ(cycle["volume_label"], "ARCHIVE");
  EXPECT_EQ(cycle["volume_serial"], "1A2B-3C4D");
  EXPECT_EQ(cycle["sectors"]["good"], 2880);
  EXPECT_EQ(cycle["sha256"], Sha256Sum("src.img"));
  // The source's compare, the write pass and the target's compare each fetch
  // all 160 track sides.
  const json& stats = cycle["statistics"];
  // Three passes of 80 * 2 = 160 sides make 480. Only the sum is fixed; how the sides divide among
  // the three stores is left open.
  EXPECT_EQ(stats["memory"]["tracks"].get<int>() + stats["ems"]["tracks"].get<int>() +
                stats["file"]["tracks"].get<int>(),
            480);
  // The shares are floating point, so their sum is compared with the few units in the last place
  // that EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(stats["memory"]["share_percent"].get<double>() +
                       stats["ems"]["share_percent"].get<double>() +
                       stats["file"]["share_percent"].get<double>(),
                   100.0);
  ASSERT_EQ(cycle["targets"].size(), 1u);
  const json& target = cycle["targets"][0];
  EXPECT_EQ(target["path"], "copy.img");
  EXPECT_EQ(target["outcome"], "copied");
  EXPECT_EQ(target["state"], "complete");
  EXPECT_TRUE(target["formatted"]);
  EXPECT_TRUE(target["verified"]);
  EXPECT_TRUE(target["compared"]);
  // One hash is of the target file, the other of the diskette's contents. For a raw image both are
  // the same bytes, so the second can be held against the source.
  EXPECT_EQ(target["sha256"], Sha256Sum("copy.img"));
  EXPECT_EQ(target["image_sha256"], Sha256Sum("src.img"));
}

TEST_F(ReportTest, AMultiCopyRunIsOneCycleWithItsTargets) {
  // With /M the three images of drive B become three targets of a single cycle, where a batch
  // without it would make one cycle per source diskette.
  const Result r =
      Run("--report r.json --drive A=src.img --drive B=c1.img,c2.img,c3.img --batch /M A: B:");
  ASSERT_EQ(r.code, 0) << r.out;
  const json report = Report();
  ASSERT_EQ(report["cycles"].size(), 1u);
  const json& cycle = report["cycles"][0];
  ASSERT_EQ(cycle["targets"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Puts one 'c' before the number: i = 0 gives "1", then "c1", then "c1.img".
    const std::string name = std::to_string(i + 1).insert(0, 1, 'c') + ".img";
    SCOPED_TRACE(name);
    const json& target = cycle["targets"][i];
    EXPECT_EQ(target["path"], name);
    EXPECT_EQ(target["state"], "complete");
    EXPECT_EQ(target["sha256"], Sha256Sum(name));
    EXPECT_EQ(target["sha256"], cycle["sha256"]);
    // Each target carries statistics of its own. With no compare asked for, a copy fetches each of
    // the 160 sides once, for writing.
    EXPECT_EQ(target["statistics"]["memory"]["tracks"].get<int>() +
                  target["statistics"]["ems"]["tracks"].get<int>() +
                  target["statistics"]["file"]["tracks"].get<int>(),
              160);
  }
  // Only the first copy reads the source.
  EXPECT_EQ(cycle["targets"][1]["statistics"]["read_seconds"], 0);
}

TEST_F(ReportTest, AnImageDiskTargetGivesTheHashOfItsFileAndOfItsDiskette) {
  const Result r = Run("--report r.json --drive A=src.img --drive B=copy.imd --batch A: B:");
  ASSERT_EQ(r.code, 0) << r.out;
  const json target = Report()["cycles"][0]["targets"][0];
  EXPECT_EQ(target["kind"], "ImageDisk");
  EXPECT_EQ(target["sha256"], Sha256Sum("copy.imd"));
  Make("dsktrans -itype imd -otype raw copy.imd back.img >/dev/null 2>&1");
  EXPECT_EQ(target["image_sha256"], Sha256Sum("back.img"));
  EXPECT_EQ(target["image_sha256"], Sha256Sum("src.img"));
}

TEST_F(ReportTest, ADamagedSourceEndsTheRunWithTheErrorAndWhere) {
  host::disk::Image image = testing::ImageDiskOf(testing::ReadBytes(Path("src.img")), 2, 18);
  host::disk::Sector& sector = testing::SectorOf(image, 5, 0, 3);
  sector.state = host::disk::SectorState::kNotFound;
  sector.data.clear();
  testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(image));
  const Result r = Run("--report r.json --drive A=damaged.imd --drive B=copy.img --batch A: B:");
  ASSERT_EQ(r.code, 1);
  const json report = Report();
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_EQ(report["error"], json({{"text", "Sector not found (Cylinder: 5, Head: 0)"},
                                   {"drive", "A:"},
                                   {"cylinder", 5},
                                   {"head", 0}}));
  const json& cycle = report["cycles"][0];
  EXPECT_EQ(cycle["source"]["kind"], "ImageDisk");
  EXPECT_TRUE(cycle["sha256"].is_null());
  // Ten track sides read, the eleventh failed as a whole, the rest never read.
  EXPECT_EQ(cycle["sectors"]["good"], 10 * 18);
  EXPECT_EQ(cycle["sectors"]["not-found"], 18);
  EXPECT_EQ(cycle["sectors"]["not-read"], 2880 - 11 * 18);
  EXPECT_TRUE(cycle["targets"].empty());
  EXPECT_EQ(cycle["volume_label"], "ARCHIVE");
}

// Under --rescue the sectors read one by one count one by one: the lost one
// alone is not found, the copy made.
TEST_F(ReportTest, ARescuedSourceCountsItsSectorsOneByOne) {
  host::disk::Image image = testing::ImageDiskOf(testing::ReadBytes(Path("src.img")), 2, 18);
  host::disk::Sector& sector = testing::SectorOf(image, 5, 0, 3);
  sector.state = host::disk::SectorState::kNotFound;
  sector.data.clear();
  testing::SectorOf(image, 7, 1, 9).state = host::disk::SectorState::kBadData;
  testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(image));
  const Result r =
      Run("--rescue=0 --report r.json --drive A=damaged.imd --drive B=copy.img --batch A: B:");
  ASSERT_EQ(r.code, 3);
  const json report = Report();
  const json& cycle = report["cycles"][0];
  EXPECT_EQ(cycle["sectors"]["good"], 2880 - 2);
  EXPECT_EQ(cycle["sectors"]["not-found"], 1);
  EXPECT_EQ(cycle["sectors"]["bad-data"], 1);
  EXPECT_EQ(cycle["sectors"]["not-read"], 0);
}

// The picture of a run, well-formed as xmllint reads it and drawn by rsvg-convert.
TEST_F(ReportTest, APictureOfEveryFormatAndEnd) {
  Make("mkfs.fat -C -M 0xFE -g 1/8 small.img 160 >/dev/null");
  host::disk::Image image = testing::ImageDiskOf(testing::ReadBytes(Path("small.img")), 1, 8);
  testing::SectorOf(image, 12, 0, 5).state = host::disk::SectorState::kBadData;
  testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(image));
  struct Case {
    const char* name;
    std::string drives;
    int code;
    const char* foot;
  } cases[] = {
      {"a clean 1.44 MB copy", "--drive A=src.img --drive B=copy.img", 0,
       "mirrox: copied A: src.img -&gt; B: copy.img (1440 KB, verified)"},
      {"a damaged 160 KB source", "--drive A=damaged.imd --drive B=copy.img", 1,
       "mirrox: CRC data error (Cylinder: 12, Head: 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("p.svg"));
    EXPECT_EQ(Run("--picture p.svg " + c.drives + " --batch A: B: /V").code, c.code);
    EXPECT_EQ(Shell("xmllint --noout '" + Path("p.svg") + "'"), 0);
    EXPECT_EQ(Shell("rsvg-convert -o '" + Path("p.png") + "' '" + Path("p.svg") + "'"), 0);
    EXPECT_NE(Text(Path("p.svg")).find(c.foot), std::string::npos);
    fs::remove(Path("copy.img"));
  }
  // Without --rescue the side that failed is one failed side, not nine bad sectors.
  EXPECT_NE(Text(Path("p.svg")).find("<rect class=\"failed-side\""), std::string::npos);
  EXPECT_NE(Text(Path("p.svg")).find(">failed side (1)<"), std::string::npos);
}

TEST_F(ReportTest, EveryWayARunEndsWritesItsReport) {
  // The keys are what the run gets as typed input, and the error is only the beginning of the
  // expected text. In the last case the hex escape ends at 'Y', which is no hex digit, so the keys
  // are Escape followed by Y.
  struct Case {
    const char* name;
    std::string arguments;
    std::string keys;
    int code;
    const char* error;
  } cases[] = {
      {"a DOS syntax error", "--drive A=src.img --drive B=copy.img A: B: /Z", "", 2, "/Z"},
      {"the usage text", "--drive A=src.img", "", 2, "ended with exit status 2"},
      {"a write-protected target abandoned", "--drive A=src.img --drive B=ro.img --batch A: B:", "",
       1, "B: ro.img: Target diskette is write-protected"},
      {"Escape at the first prompt", "--drive A=src.img --drive B=copy.img A: B:", "\x1bY", 1,
       "quit after Escape"},
  };
  Make("cp src.img ro.img && chmod a-w ro.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a run that wrote no report could pass on the one left by the case before.
    fs::remove(Path("r.json"));
    const Result r = Run("--report r.json " + c.arguments, c.keys);
    EXPECT_EQ(r.code, c.code) << r.out;
    const json report = Report();
    EXPECT_EQ(report["exit_status"], c.code);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(report["error"]["text"].get<std::string>().rfind(c.error, 0), 0u)
        << report["error"]["text"];
  }
}

// A signal in the write pass, the run held in its writes so that it comes there.
TEST_F(ReportTest, ASignalledRunTellsItsRealExitStatus) {
  fs::create_directories(tmp);
  std::ofstream(Path("run.sh"))
      // The leak checker cannot work under strace; leaks are looked for elsewhere.
      << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"\n"
         "strace -f -o trace.txt -e trace=pwrite64 -e inject=pwrite64:delay_enter=20000 \"$1\""
         " --report r.json --drive A=src.img --drive B=copy.img --batch A: B: >out.txt 2>err.txt "
         "&\n"
         "run=$!\n"
         "for i in $(seq 1000); do\n"
         "  test \"$(grep -c pwrite64 trace.txt 2>/dev/null)\" -ge 5 2>/dev/null && break; sleep "
         "0.01\n"
         "done\n"
         "kill -TERM $(pgrep -P $run -x mirrox || echo $run)\n"
         "wait $run\n";
  const int status = std::system(("cd '" + work.path().string() + "' && TMPDIR='" + tmp.string() +
                                  "' bash run.sh '" + MIRROX_BINARY + "'")
                                     .c_str());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(code, 0);
  const json report = Report();
  EXPECT_EQ(report["exit_status"], code);
  EXPECT_EQ(report["error"]["text"], "ended by SIGTERM");
  ASSERT_EQ(report["cycles"][0]["targets"].size(), 1u);
  const json& target = report["cycles"][0]["targets"][0];
  EXPECT_EQ(target["outcome"], "failed");
  EXPECT_EQ(target["reason"], "ended by SIGTERM");
  // Part of a copy has no hash: nothing should take it for one.
  EXPECT_TRUE(target["sha256"].is_null());
  EXPECT_TRUE(target["image_sha256"].is_null());
  if (fs::exists(Path("copy.img"))) {
    EXPECT_EQ(target["state"], "incomplete");
  } else {
    EXPECT_EQ(target["state"], "removed");
    EXPECT_TRUE(target["sha256"].is_null());
  }
}

// Every target the run was given is in the record: the one refused, the one
// that took the copy, and the spare it never needed, each with its state.
TEST_F(ReportTest, EveryTargetTheRunWasGivenIsRecorded) {
  Make("cp src.img ro.img && chmod a-w ro.img && touch spare.hfe");
  const Result r =
      Run("--report r.json --drive A=src.img --drive B=ro.img,copy.imd,spare.hfe --batch A: B:");
  ASSERT_EQ(r.code, 0) << r.err;
  const json targets = Report()["cycles"][0]["targets"];
  ASSERT_EQ(targets.size(), 3u) << targets.dump(2);
  EXPECT_EQ(targets[0]["path"], "ro.img");
  EXPECT_EQ(targets[0]["state"], "refused");
  EXPECT_EQ(targets[0]["reason"], "Target diskette is write-protected");
  EXPECT_TRUE(targets[0]["sha256"].is_null());
  EXPECT_EQ(targets[1]["path"], "copy.imd");
  EXPECT_EQ(targets[1]["kind"], "ImageDisk");
  EXPECT_EQ(targets[1]["state"], "complete");
  EXPECT_TRUE(targets[1]["reason"].is_null());
  EXPECT_EQ(targets[1]["sha256"], Sha256Sum("copy.imd"));
  EXPECT_EQ(targets[2]["path"], "spare.hfe");
  EXPECT_EQ(targets[2]["kind"], "HFE");
  EXPECT_EQ(targets[2]["state"], "untouched");
  EXPECT_EQ(targets[2]["outcome"], "untouched");
}

TEST_F(ReportTest, AReportThatCannotBeWrittenIsRefusedBeforeAnyDiskette) {
  const Result r =
      Run("--report nowhere/r.json --drive A=src.img --drive B=copy.img --batch A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "mirrox: --report nowhere/r.json: no such directory\n");
  // Nothing on standard output shows that the refusal came before the program's first screen line.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(Path("copy.img")));
  // Writing this report would overwrite the source image, so the shared path is refused as well.
  const Result same = Run("--report src.img --drive A=src.img --drive B=copy.img --batch A: B:");
  EXPECT_EQ(same.code, 2);
  EXPECT_EQ(same.err, "mirrox: --report src.img: the same file is given twice\n");
}

// Standard error, when standard output is not a terminal: one line per copy,
// naming what was in each drive, and with --report the error and where.
TEST_F(ReportTest, TheSummaryLinesOnStandardError) {
  Make("cp src.img second.img");
  struct Case {
    const char* name;
    std::string arguments;
    int code;
    std::string err;
  } cases[] = {
      {"a copy verified and compared", "--drive A=src.img --drive B=copy.img --batch A: B: /V /C",
       0, "mirrox: copied A: src.img -> B: copy.img (1440 KB, verified, compared)\n"},
      {"two cycles of a batch",
       "--drive A=src.img,second.img --drive B=c1.img,c2.img --batch A: B:", 0,
       "mirrox: copied A: src.img -> B: c1.img (1440 KB)\n"
       "mirrox: copied A: second.img -> B: c2.img (1440 KB)\n"},
      {"three copies of one reading",
       "--drive A=src.img --drive B=c1.img,c2.img,c3.img --batch /M A: B:", 0,
       "mirrox: copied A: src.img -> B: c1.img (1440 KB)\n"
       "mirrox: copied A: src.img -> B: c2.img (1440 KB)\n"
       "mirrox: copied A: src.img -> B: c3.img (1440 KB)\n"},
      {"a damaged source with a report",
       "--report r.json --drive A=damaged.imd --drive B=copy.img --batch A: B:", 1,
       "mirrox: Sector not found (Cylinder: 5, Head: 0)\n"
       "mirrox: try --rescue to read past the damage\n"},
  };
  host::disk::Image image = testing::ImageDiskOf(testing::ReadBytes(Path("src.img")), 2, 18);
  testing::SectorOf(image, 5, 0, 3).state = host::disk::SectorState::kNotFound;
  testing::SectorOf(image, 5, 0, 3).data.clear();
  testing::WriteBytes(Path("damaged.imd"), testing::ImageDiskBytes(image));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"copy.img", "c1.img", "c2.img", "c3.img"}) fs::remove(Path(name));
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

// A rescue's record: every sector not good at the first attempt, with its
// outcome, attempts and the reading that gave it; its lost sectors those the
// ddrescue mapfile of the same run marks bad, as ddrescuelog lists them.
TEST_F(ReportTest, ARescueTellsEverySectorNotGoodAtFirstAndAgreesWithItsMap) {
  using host::disk::SectorState;
  const std::vector<uint8_t> raw = testing::ReadBytes(Path("src.img"));
  auto damaged = [&](const std::string& name,
                     std::initializer_list<std::tuple<uint8_t, uint8_t, uint8_t, SectorState>> at) {
    host::disk::Image image = testing::ImageDiskOf(raw, 2, 18);
    for (const auto& [cylinder, head, id, state] : at) {
      host::disk::Sector& sector = testing::SectorOf(image, cylinder, head, id);
      sector.state = state;
      if (state == SectorState::kNotFound) sector.data.clear();
    }
    testing::WriteBytes(Path(name), testing::ImageDiskBytes(image));
  };
  damaged("read1.imd", {{5, 0, 3, SectorState::kNotFound},
                        {9, 1, 7, SectorState::kBadData},
                        {12, 0, 2, SectorState::kDeleted}});
  damaged("read2.imd", {{20, 1, 5, SectorState::kNotFound}});
  const Result one =
      Run("--rescue --report r.json --map copy.map --drive A=read1.imd "
          "--drive B=copy.img --batch A: B:");
  EXPECT_EQ(one.code, 3) << one.out;
  json report = Report();
  json cycle = report["cycles"][0];
  const json& rescue = cycle["rescue"];
  ASSERT_TRUE(rescue.is_object());
  std::map<int, std::string> status;
  std::set<int> lost;
  for (const json& s : rescue["sectors"]) {
    const int index =
        (s["cylinder"].get<int>() * 2 + s["head"].get<int>()) * 18 + s["sector"].get<int>() - 1;
    status[index] = s["status"];
    EXPECT_GE(s["attempts"].get<int>(), 2);
    if (s["status"] == "bad-data" || s["status"] == "not-found") lost.insert(index);
  }
  EXPECT_EQ(status, (std::map<int, std::string>{{(5 * 2 + 0) * 18 + 2, "not-found"},
                                                {(9 * 2 + 1) * 18 + 6, "bad-data"},
                                                {(12 * 2 + 0) * 18 + 1, "deleted"}}));
  EXPECT_EQ(rescue["totals"]["lost"], 2);
  // The image as read is what a raw target gets.
  EXPECT_EQ(cycle["sha256"], Sha256Sum("copy.img"));
  EXPECT_EQ(cycle["targets"][0]["sha256"], Sha256Sum("copy.img"));
  ASSERT_EQ(
      std::system(
          ("ddrescuelog -b512 -l- '" + Path("copy.map") + "' >'" + Path("bad.txt") + "'").c_str()),
      0);
  std::set<int> listed;
  std::istringstream bad(Text(Path("bad.txt")));
  for (int block; bad >> block;) listed.insert(block);
  EXPECT_EQ(listed, lost);

  // A second reading fills the holes: the copy is the original's.
  fs::remove(Path("copy.img"));
  const Result two =
      Run("--rescue --report r.json --drive A=read1.imd,read2.imd "
          "--drive B=copy.img --batch A: B:");
  EXPECT_EQ(two.code, 0) << two.out;
  report = Report();
  cycle = report["cycles"][0];
  EXPECT_EQ(cycle["rescue"]["readings"], 2);
  EXPECT_EQ(cycle["rescue"]["totals"]["lost"], 0);
  for (const json& s : cycle["rescue"]["sectors"]) {
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(s["reading"], s["status"] == "deleted" ? 1 : 2);
  }
  EXPECT_EQ(cycle["sha256"], Sha256Sum("src.img"));
  EXPECT_EQ(Sha256Sum("copy.img"), Sha256Sum("src.img"));
}

}  // namespace
}  // namespace mirrox
