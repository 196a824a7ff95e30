#include "host/run/host_options.h"

#include <gtest/gtest.h>

namespace mirrox::host {
namespace {

TEST(HostOptionsTest, GoodOptionSets) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<bool(const HostOptions&)> check;
    const char* tail;
  };
  const std::vector<Case> cases = {
      {{}, [](const HostOptions& o) { return o.drives.empty() && o.heapBytes == 589824; }, ""},
      {{"--dfxml", "d.xml", "--manifest=m.sha256", "--code-page", "865"},
       [](const HostOptions& o) {
         return o.dfxml == "d.xml" && o.manifest == "m.sha256" && o.codePage == 865;
       },
       ""},
      {{"--drive", "A=a.img", "--drive=b=x.img,y.img", "A:", "B:"},
       [](const HostOptions& o) {
         return o.drives.at('A').images == std::vector<std::string>{"a.img"} &&
                o.drives.at('B').images == std::vector<std::string>{"x.img", "y.img"} &&
                o.drives.at('B').type == 4;
       },
       "A: B:"},
      // A comma or a backslash of a path, escaped; another backslash as it is.
      {{"--drive", "A=backup\\,2024.img,new.img", "--drive", "B=a\\\\,\\\\\\,b,c\\d"},
       [](const HostOptions& o) {
         return o.drives.at('A').images == std::vector<std::string>{"backup,2024.img", "new.img"} &&
                o.drives.at('B').images == std::vector<std::string>{"a\\", "\\,b", "c\\d"};
       },
       ""},
      {{"--drive-type", "A=360", "--drive", "A=s.img", "--drive-type=B=1200"},
       [](const HostOptions& o) {
         return o.drives.at('A').type == 1 && o.drives.at('B').type == 2;
       },
       ""},
      {{"--drive-type", "B=2880"},
       [](const HostOptions& o) { return o.drives.at('B').type == 5; },
       ""},
      {{"--fixed", "D=/tmp", "--memory", "15", "--ems", "0"},
       [](const HostOptions& o) {
         return o.fixed.at('D') == "/tmp" && o.heapBytes == 15360 && o.emsPages == 0;
       },
       ""},
      {{"--ems=2048", "--dos-version", "3.30", "--verify", "on", "--batch"},
       [](const HostOptions& o) {
         return o.emsPages == 128 && o.dosMajor == 3 && o.dosMinor == 30 && o.verify == 1 &&
                o.batch;
       },
       ""},
      {{"/C", "--", "--drive", "A:", "/M"},
       [](const HostOptions& o) { return o.drives.empty(); },
       "/C --drive A: /M"},
      {{std::string(100, 'x'), std::string(26, 'y')},
       [](const HostOptions&) { return true; },
       nullptr},
      {{"--help"}, [](const HostOptions& o) { return o.help; }, ""},
      {{"--timing=real"}, [](const HostOptions& o) { return o.timingReal; }, ""},
      {{}, [](const HostOptions& o) { return o.fluxBus == FluxBus::kIbmPc; }, ""},
      {{"--flux-bus", "shugart"},
       [](const HostOptions& o) { return o.fluxBus == FluxBus::kShugart; },
       ""},
      {{"--flux-bus=ibm", "--drive", "A=gw", "--drive", "B=gw:/dev/ttyACM0#1"},
       [](const HostOptions& o) {
         return o.fluxBus == FluxBus::kIbmPc && o.drives.at('A').images[0] == "gw" &&
                o.drives.at('B').images[0] == "gw:/dev/ttyACM0#1";
       },
       ""},
      {{"--version"}, [](const HostOptions& o) { return o.version; }, ""},
      {{}, [](const HostOptions& o) { return !o.rescue; }, ""},
      {{"--rescue", "A:"},
       [](const HostOptions& o) { return o.rescue && o.rescueRereads == 8; },
       "A:"},
      {{"--rescue=0"}, [](const HostOptions& o) { return o.rescue && o.rescueRereads == 0; }, ""},
      {{"--rescue=99"}, [](const HostOptions& o) { return o.rescueRereads == 99; }, ""},
      {{"--rescue", "--drive", "A=r1.imd,c.img", "--readings", "a=r2.imd,r3.img", "--map", "c.map",
        "--source-map", "x.img=x.map", "--source-map=y.img=y.map"},
       [](const HostOptions& o) {
         return o.drives.at('A').readings == std::vector<std::string>{"r2.imd", "r3.img"} &&
                o.mapFile == "c.map" && o.sourceMaps.at("x.img") == "x.map" &&
                o.sourceMaps.at("y.img") == "y.map";
       },
       ""},
      // The short form: drive A: holds the source, B: the targets, a batch run.
      {{"copy", "src.img", "copy.img"},
       [](const HostOptions& o) {
         return o.drives.at('A').images == std::vector<std::string>{"src.img"} &&
                o.drives.at('B').images == std::vector<std::string>{"copy.img"} && o.batch &&
                o.dosWords.empty();
       },
       "A: B:"},
      // Several targets are a multi copy; a comma is part of a path; host
      // options stand before and after; a path may begin with '/'.
      {{"--rescue", "copy", "/tmp/old.imd", "/V", "c,1.img", "/B", "D:\\X.BUF", "c2.img", "/C+",
        "--report", "r.json"},
       [](const HostOptions& o) {
         return o.drives.at('A').images == std::vector<std::string>{"/tmp/old.imd"} &&
                o.drives.at('B').images == std::vector<std::string>{"c,1.img", "c2.img"} &&
                o.rescue && o.report == "r.json";
       },
       "A: B: /V /B D:\\X.BUF /C+ /M+"},
      // A multi copy asked for is left as it was asked.
      {{"copy", "s.img", "a.img", "b.img", "/v/m-"},
       [](const HostOptions& o) { return o.drives.at('B').images.size() == 2; },
       "A: B: /v/m-"},
      {{"--drive-type", "B=720", "--", "copy", "-s.img", "t.img"},
       [](const HostOptions& o) { return o.drives.at('B').type == 3 && !o.batch; },
       "copy -s.img t.img"},
      {{"--drive-type", "B=720", "copy", "--", "-s.img", "t.img"},
       [](const HostOptions& o) {
         return o.drives.at('A').images == std::vector<std::string>{"-s.img"} &&
                o.drives.at('B').type == 3;
       },
       "A: B:"},
      // The words of a command line as given, for the advice on a syntax error.
      {{"my.img", "--batch", "copy.img"},
       [](const HostOptions& o) {
         return o.drives.empty() && o.dosWords == std::vector<std::string>{"my.img", "copy.img"};
       },
       "my.img copy.img"},
      {{"-", "A:"}, [](const HostOptions&) { return true; }, "- A:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Result<HostOptions> result = ParseHostOptions(c.arguments);
    if (!result) {
      ADD_FAILURE() << result.Reason();
      continue;
    }
    EXPECT_TRUE(c.check(*result));
    if (c.tail) {
      EXPECT_EQ(result->commandTail, c.tail);
    } else {
      EXPECT_EQ(result->commandTail, std::string(100, 'x') + " " + std::string(26, 'y'));
    }
  }
}

TEST(HostOptionsTest, BadOptionSetsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate (see --help)"},
      {{"--drive"}, "--drive needs a value"},
      {{"--drive", "A:img"}, "--drive A:img: expected X=PATH[,PATH...]"},
      {{"--drive", "A=x.img,,y.img"}, "--drive A=x.img,,y.img: an empty path"},
      {{"--drive-type", "A=3120"}, "--drive-type A=3120: the type is 360, 1200, 720, 1440 or 2880"},
      {{"--ems", "100"}, "--ems 100: a number of KB, a multiple of 16 up to 32768 (0: none)"},
      {{"--memory", "lots"}, "--memory lots: a number of KB up to 640"},
      {{"--memory", "641"}, "--memory 641: a number of KB up to 640"},
      {{"--dos-version", "6"}, "--dos-version 6: expected M.NN, such as 6.22 or 3.30"},
      {{"--dos-version", "3.3"}, "--dos-version 3.3: expected M.NN, such as 6.22 or 3.30"},
      {{"--verify", "yes"}, "--verify yes: on or off"},
      {{"--batch=1"}, "--batch takes no value"},
      {{"--timing", "fast"}, "--timing fast: the timing is real"},
      {{"--flux-bus", "scsi"}, "--flux-bus scsi: ibm or shugart"},
      {{"--flux-bus"}, "--flux-bus needs a value"},
      {{"--rescue=100"}, "--rescue=100: the re-reads of a bad sector, 0 to 99"},
      {{"--rescue="}, "--rescue=: the re-reads of a bad sector, 0 to 99"},
      {{"--rescue=many"}, "--rescue=many: the re-reads of a bad sector, 0 to 99"},
      {{"--rescue", "--readings", "B=r.imd"},
       "--readings B=...: drive B: has no --drive with the source"},
      {{"--readings", "A=,r.imd"}, "--readings A=,r.imd: an empty path"},
      {{"--drive", "A=s.img", "--readings", "A=r.imd", "--readings", "A=q.imd"},
       "--readings A=... is given twice; each drive letter once"},
      // Readings that no rescue would ever ask for.
      {{"--drive", "A=s.img", "--readings", "A=r.imd", "A:", "B:"},
       "--readings A=...: further readings are taken only with --rescue"},
      // A count stands after '=': the word after would be the DOS command line's.
      {{"--rescue", "3", "A:", "B:"}, "--rescue 3: the count is given as --rescue=3"},
      {{"--repeat", "2"}, "--repeat 2: the count is given as --repeat=2"},
      // A word that begins with '-' is a host option, never a DOS word.
      {{"-x", "A:", "B:"}, "unknown option -x (see --help)"},
      {{"A:", "-rescue"}, "unknown option -rescue (see --help)"},
      {{"copy", "s.img"},
       "copy needs a source and a target: mirrox copy SRC DST [DST...] [SWITCHES]"},
      {{"copy", "s.img", "A:"},
       "copy takes files, not drive letters such as A:: mirrox copy SRC DST [DST...] [SWITCHES]"},
      {{"copy", "s.img", "t.img", "B:/V"},
       "copy takes files, not drive letters such as B:/V: mirrox copy SRC DST [DST...] [SWITCHES]"},
      {{"copy", "s.img", ""}, "copy: an empty path"},
      {{"--drive", "B=x.img", "copy", "s.img", "t.img"},
       "copy gives drive B: its files; --drive B=... is given too"},
      {{"--fixed", "A=/tmp", "copy", "s.img", "t.img"},
       "drive A: is both a diskette drive and a fixed drive"},
      {{"--map", "a.map", "--map", "b.map"}, "--map is given twice"},
      {{"--source-map", "x.img"}, "--source-map x.img: expected IMAGE=MAPFILE"},
      {{"--source-map", "x.img=a", "--source-map", "x.img=b"},
       "--source-map x.img=... is given twice; one map for each image"},
      {{std::string(100, 'x'), std::string(27, 'y')},
       "the DOS command line has 128 characters; DOS passes at most 127"},
      {{"--drive", "B=x.img", "--drive", "B=y.img"},
       "--drive B=... is given twice; each drive letter once"},
      {{"--drive-type", "a=720", "--drive-type", "A=360"},
       "--drive-type A=... is given twice; each drive letter once"},
      {{"--fixed", "D=/tmp", "--fixed", "D=/var"},
       "--fixed D=... is given twice; each drive letter once"},
      {{"--drive", "C=x.img", "--fixed", "C=/tmp"},
       "drive C: is both a diskette drive and a fixed drive"},
      {{"--report="}, "--report needs a file name"},
      {{"--report", "a.json", "--report", "b.json"}, "--report is given twice"},
      {{"--picture"}, "--picture needs a value"},
      {{"--dfxml", "a.xml", "--dfxml", "b.xml"}, "--dfxml is given twice"},
      {{"--manifest="}, "--manifest needs a file name"},
      {{"--code-page", "850"}, "--code-page 850: 437 or 865"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Result<HostOptions> result = ParseHostOptions(c.arguments);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.Reason(), c.error);
  }
}

TEST(HostOptionsTest, DosSwitchesAreToldFromPaths) {
  const struct {
    const char* word;
    bool isSwitch;
  } cases[] = {
      {"/V", true},
      {"/c+", true},
      {"/A5", true},
      {"/A-", true},
      {"/V/C-", true},
      {"/?", true},
      {"/Z", true},
      {"/B", true},
      {"/BD:\\COPY.BUF", true},
      {"/V/BX.BUF", true},
      {"/", false},
      {"//V", false},
      {"/tmp/src.img", false},
      {"/dev/fd0", false},
      {"/media/u.hfe", false},
      {"/cdrom.img", false},
      {"/V/", false},
      {"/A55", false},
      {"V", false},
      {"/B/X", true},
      {"/bin/s.img", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDosSwitch(c.word), c.isSwitch) << c.word;
}

TEST(HostOptionsTest, FileNamesWhereDrivesBelongAreAdvisedOn) {
  const struct {
    std::vector<std::string> words;
    const char* advice;
  } cases[] = {
      {{"my.img", "copy.img"},
       "my.img is a file, not a drive: say --drive A=my.img --drive B=copy.img A: B:, or "
       "mirrox copy my.img copy.img"},
      {{"A:", "/V", "my.img"},
       "my.img is a file, not a drive: say --drive A=my.img /V, or mirrox copy my.img DST /V"},
      {{"s.img", "a,1.img", "b.img", "/B", "D:\\X.BUF"},
       "s.img is a file, not a drive: say --drive A=s.img --drive B=a\\,1.img,b.img A: B: /M /B "
       "D:\\X.BUF, or mirrox copy s.img a,1.img b.img /B D:\\X.BUF"},
      {{"/tmp/s.img", "/dev/fd0"},
       "/tmp/s.img is a file, not a drive: say --drive A=/tmp/s.img --drive B=/dev/fd0 A: B:, or "
       "mirrox copy /tmp/s.img /dev/fd0"},
      {{"s.img", "a.img", "b.img", "/m-"},
       "s.img is a file, not a drive: say --drive A=s.img --drive B=a.img,b.img A: B: /m-, or "
       "mirrox copy s.img a.img b.img /m-"},
      // Drives, switches and a buffer file's name are the command line's own.
      {{"A:", "B:/C", "/V", "/B", "D:\\X.BUF"}, ""},
      {{"A:", "B:", "/Z"}, ""},
      {{"A:", "B:", "disk"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(FileNamesAdvice(c.words), c.advice);
  }
}

}  // namespace
}  // namespace mirrox::host
