// The files a run writes for the user at its end (report, picture, map):
// checked before any diskette is touched, written in place when they are a
// stream, and never left claiming an end the run did not have.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/binary_run.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OutputsTest : public BinaryTest {
 protected:
  OutputsTest() {
    EXPECT_EQ(Shell("cd '" + work.path().string() + "' && mkfs.fat -C -n OUTPUTS src.img 720"), 0);
  }
  void Make(const std::string& line) {
    ASSERT_EQ(Shell("cd '" + work.path().string() + "' && " + line), 0);
  }
};

// A run refused before its copy starts still writes its report, so that an
// earlier run's report never stands for it.
TEST_F(OutputsTest, ARunRefusedAtStartReplacesAnOldReport) {
  Make("printf 'IMD 1.18\\032\\011' >bad.imd && cp src.img other.img");
  const std::string long_line(130, 'x');
  const struct {
    const char* name;
    std::string arguments;
    const char* error;
  } cases[] = {
      {"a missing source", "--drive A=typo.img --drive B=copy.img --batch A: B:",
       "A: typo.img: No such file or directory"},
      {"a malformed archive", "--drive A=bad.imd --drive B=copy.img --batch A: B:",
       "drive A: bad.imd: track record at byte 9"},
      {"one file twice", "--drive A=src.img --drive B=src.img --batch A: B:",
       "drive B: src.img: the same file is given to the drives twice"},
      {"a bad host option", "--drive A=src.img --frobnicate --batch A: B:", "unknown option"},
      {"a command line too long", "--drive A=src.img --drive B=copy.img --batch A: B: " + long_line,
       "the DOS command line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path("r.json")) << "{\"exit_status\": 0}\n";
    const Result r = Run("--report r.json " + c.arguments);
    EXPECT_EQ(r.code, 2) << r.err;
    const json report = Report();
    EXPECT_EQ(report["exit_status"], 2);
    EXPECT_NE(report["error"]["text"].get<std::string>().find(c.error), std::string::npos)
        << report["error"]["text"];
    EXPECT_TRUE(report["cycles"].empty());
    EXPECT_FALSE(fs::exists(Path("copy.img")));
  }
}

// A picture that cannot be written at the end fails the run, and the report
// says so: it is written after the picture, with the status the run ends with.
TEST_F(OutputsTest, TheReportTellsTheStatusTheRunEndsWith) {
  const Result r =
      Run("--picture /dev/full --report r.json --drive A=src.img --drive B=copy.img --batch A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("mirrox: /dev/full: not written: No space left on device"),
            std::string::npos)
      << r.err;
  const json report = Report();
  EXPECT_EQ(report["exit_status"], 2);
  EXPECT_EQ(report["error"]["text"], "/dev/full: the picture was not written");
  EXPECT_EQ(Shell("cmp '" + Path("src.img") + "' '" + Path("copy.img") + "'"), 0);
}

// A report sent to standard output is written there, in place: the file the
// shell appends to keeps what it held, the screen and then the report.
TEST_F(OutputsTest, AStreamIsWrittenInPlaceNeverRenamedOver) {
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    std::ofstream(Path("run.log")) << "earlier lines\n";
    struct stat before {};
    ::stat(Path("run.log").c_str(), &before);
    const int status = std::system(("cd '" + work.path().string() + "' && '" + MIRROX_BINARY +
                                    "' --report " + name +
                                    " --drive A=src.img --drive B=copy.img --batch A: B: "
                                    ">>run.log 2>err.txt")
                                       .c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << Text(Path("err.txt"));
    struct stat after {};
    ::stat(Path("run.log").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    const std::string log = Text(Path("run.log"));
    EXPECT_EQ(log.rfind("earlier lines\n", 0), 0u);
    const size_t screen = log.find("Copy another diskette");
    const size_t report = log.find("\"program\": \"mirrox\"");
    ASSERT_NE(screen, std::string::npos);
    ASSERT_NE(report, std::string::npos);
    EXPECT_LT(screen, report) << "the screen's lines first, as they were written";
    fs::remove(Path("copy.img"));
  }
}

// A map is checked when the run starts, as the report and the picture are,
// and one that is not saved at the end fails the run.
TEST_F(OutputsTest, AMapIsCheckedAtStartAndItsFailureFailsTheRun) {
  const Result missing =
      Run("--rescue --map nowhere/m.map --drive A=src.img --drive B=copy.img "
          "--batch A: B:");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "mirrox: --map nowhere/m.map: no such directory\n");
  EXPECT_FALSE(fs::exists(Path("copy.img")));
  Make("mkdir locked && chmod a-w locked");
  if (::geteuid() != 0) {
    const Result locked =
        Run("--rescue --map locked/m.map --drive A=src.img --drive B=copy.img "
            "--batch A: B:");
    EXPECT_EQ(locked.code, 2);
    EXPECT_EQ(locked.err, "mirrox: --map locked/m.map: Permission denied\n");
  }
  const Result full =
      Run("--rescue --map /dev/full --drive A=src.img --drive B=copy.img --batch A: B:");
  EXPECT_EQ(full.code, 1);
  EXPECT_NE(full.err.find("/dev/full: not saved: No space left on device"), std::string::npos)
      << full.err;
}

// Names that are no UTF-8, or hold control characters, still make a picture
// that XML tools read.
TEST_F(OutputsTest, APictureOfAnyNameIsWellFormed) {
  Make("cp src.img \"$(printf 'disk\\370.img')\" && cp src.img \"$(printf 'tab\\tand\\001.img')\"");
  for (const char* name : {"disk\\370.img", "tab\\tand\\001.img"}) {
    SCOPED_TRACE(name);
    fs::remove(Path("p.svg"));
    const Result r = Run(std::string("--picture p.svg --drive A=\"$(printf '") + name +
                         "')\" --drive B=copy.img --batch A: B:");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Shell("xmllint --noout '" + Path("p.svg") + "'"), 0) << Text(Path("p.svg"));
    EXPECT_EQ(Shell("rsvg-convert -o '" + Path("p.png") + "' '" + Path("p.svg") + "'"), 0);
    fs::remove(Path("copy.img"));
  }
}

// A picture named .png is drawn as a PNG of the SVG; another name is refused
// before anything is written.
TEST_F(OutputsTest, APictureIsAnSvgOrAPng) {
  const Result png = Run("--picture p.png --drive A=src.img --drive B=copy.img --batch A: B:");
  ASSERT_EQ(png.code, 0) << png.err;
  const std::string bytes = Text(Path("p.png"));
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_EQ(Tool("file -b '" + Path("p.png") + "' | cut -d, -f1"), "0:PNG image data\n");
  fs::remove(Path("copy.img"));
  const Result gif = Run("--picture p.gif --drive A=src.img --drive B=copy.img --batch A: B:");
  EXPECT_EQ(gif.code, 2);
  EXPECT_EQ(gif.err, "mirrox: --picture p.gif: a picture is named FILE.svg or FILE.png\n");
  EXPECT_FALSE(fs::exists(Path("copy.img")));
}

}  // namespace
}  // namespace mirrox
