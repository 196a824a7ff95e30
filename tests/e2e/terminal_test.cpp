// The built mirrox at a terminal: tmux runs it in a pane of its own, the keys
// are sent as a person types them and the screen is read back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "support/images.h"
#include "support/screens.h"
#include "support/test_pc.h"
#include "support/tmux_pane.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
using testing::TmuxPane;

const std::string kQuestion = "You have pressed Escape. Do you want to quit? [N]";
const std::string kCopyAnother = "Copy another diskette (Y/N)?";
const std::regex kReadingLine(R"(  Reading\.\.\. +\d+ kb \(\d+%\))");

class TerminalTest : public ::testing::Test {
 protected:
  void Image(const std::string& name, uint16_t kilo_bytes, const std::string& label = "") {
    const std::vector<uint8_t> image = testing::MakeImage(testing::FormatOf(kilo_bytes), label);
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  std::string Path(const std::string& name) const { return (work.path() / name).string(); }
  static std::string Mirrox(const std::string& arguments) {
    return std::string("'") + MIRROX_BINARY + "' " + arguments;
  }
  static bool Same(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(x), {}) ==
           std::string(std::istreambuf_iterator<char>(y), {});
  }
  // The row that holds `text`, 0 when none does.
  static int RowOf(const TmuxPane& pane, const std::string& text) {
    const std::vector<std::string> rows = pane.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i + 1);
    }
    return 0;
  }
  // The terminal as the run found it: its modes, keypad mode, the cursor shown, wrapping on.
  static void ExpectTerminalAsFound(const TmuxPane& pane) {
    EXPECT_FALSE(pane.ModesBefore().empty());
    EXPECT_EQ(pane.ModesAfter(), pane.ModesBefore());
    EXPECT_EQ(pane.Format("#{keypad_cursor_flag}#{keypad_flag}#{cursor_flag}#{wrap_flag}"), "0011");
  }

  testing::TempDir work;
};

TEST_F(TerminalTest, TheBannerThePromptsAndAWholeCopy) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B: /S"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  testing::ExpectScreen(testing::kBanner + testing::InsertLine("SOURCE", 'A') +
                            testing::InsertLine("TARGET", 'B') + testing::kPressAnyKey,
                        pane.Screen());
  // While it runs: keypad-transmit mode on, wrapping off.
  EXPECT_EQ(pane.Format("#{keypad_cursor_flag}#{keypad_flag}#{wrap_flag}"), "110");
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText(kCopyAnother));
  const testing::Format& f = testing::FormatOf(360);
  testing::ExpectScreen(
      testing::kBanner + testing::InsertLine("SOURCE", 'A') + testing::InsertLine("TARGET", 'B') +
          testing::kPressAnyKey + testing::CopyingLine(f) + testing::ReadLines(f) +
          "\nFormatting while copying\n" + testing::WriteLines(f) + "\n" + kCopyAnother + "\n",
      pane.Screen());
  EXPECT_EQ(pane.Format("#{cursor_x},#{cursor_y}"),
            "29," + std::to_string(RowOf(pane, kCopyAnother) - 1));
  pane.Keys("n");
  EXPECT_EQ(pane.WaitForExit(), 0);
  EXPECT_TRUE(Same(Path("s.img"), Path("t.img")));
  EXPECT_NE(pane.History().find(kCopyAnother + " n\n"), std::string::npos);
  ExpectTerminalAsFound(pane);
}

// At a real drive's speed a 360 KB diskette takes about a quarter of a second
// a track side: each second the progress line shows another value.
TEST_F(TerminalTest, TheProgressLineMovesEverySecond) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--timing real --drive A=s.img --drive B=t.img A: B:"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText("  Reading..."));
  const size_t row = static_cast<size_t>(RowOf(pane, "  Reading...") - 1);
  std::vector<std::string> samples;
  for (int second = 0; second < 4; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    samples.push_back(pane.Rows()[row]);
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i]);
    EXPECT_TRUE(std::regex_match(samples[i], kReadingLine));
    if (i > 0) {
      EXPECT_NE(samples[i], samples[i - 1]);
    }
  }
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForText(kQuestion));
  pane.Keys("y");
  EXPECT_EQ(pane.WaitForExit(), 1);
  EXPECT_FALSE(fs::exists(Path("t.img")));
}

// SGR parameters in force where `text` begins on a row captured with its attributes.
std::set<int> AttributesAt(const std::vector<std::string>& rows, const std::string& text) {
  const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (const std::string& row : rows) {
    const size_t at = row.find(text);
    if (at == std::string::npos) continue;
    std::set<int> in_force;
    const std::string before = row.substr(0, at);
    for (auto it = std::sregex_iterator(before.begin(), before.end(), sgr);
         it != std::sregex_iterator(); ++it) {
      std::string parameters = (*it)[1];
      std::istringstream in(parameters);
      for (std::string p; std::getline(in, p, ';');) {
        const int n = p.empty() ? 0 : std::stoi(p);
        if (n == 0 || n == 39 || n == 49) {
          in_force.clear();
        } else {
          in_force.insert(n);
        }
      }
    }
    return in_force;
  }
  ADD_FAILURE() << "no row holds " << text;
  return {};
}

TEST_F(TerminalTest, TheCopyLineOfA0BlinksBlackOnLightGrey) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img --batch A: B: /A0 /M /S"));
  ASSERT_TRUE(pane.WaitForText("Copy no. 1 has been made"));
  const std::vector<std::string> rows = pane.RowsWithAttributes();
  EXPECT_EQ(AttributesAt(rows, "Copy no. 1 has been made"), (std::set<int>{5, 30, 47}));
  EXPECT_EQ(AttributesAt(rows, "Mirrox   Version 2.00"), std::set<int>{});
  EXPECT_EQ(AttributesAt(rows, "  Writing..."), std::set<int>{});
  EXPECT_EQ(pane.WaitForExit(), 0);
  ExpectTerminalAsFound(pane);
}

TEST_F(TerminalTest, EscapeInTheReadPassAsksOverTheProgressLine) {
  Image("s.img", 360);
  fs::create_directories(Path("d"));
  // Every read of an image waits 200 ms, so the pass is there to be interrupted.
  // (LeakSanitizer cannot look for leaks in a program that strace traces.)
  TmuxPane pane(work.path(),
                "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=pread64 -e "
                "inject=pread64:delay_enter=200000 " +
                    Mirrox("--memory 15 --ems 0 --fixed D=d --drive A=s.img --drive B=t.img "
                           "A: B: /B D:\\\\MIRROX.BUF"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText("  Reading..."));
  const int row = RowOf(pane, "  Reading...");
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    pane.Keys("Escape");
    ASSERT_TRUE(pane.WaitForText(kQuestion));
    EXPECT_EQ(pane.Rows()[static_cast<size_t>(row - 1)], kQuestion);
    EXPECT_EQ(pane.Format("#{cursor_x},#{cursor_y}"), "50," + std::to_string(row - 1));
    EXPECT_EQ(AttributesAt(pane.RowsWithAttributes(), kQuestion), std::set<int>{});
    EXPECT_TRUE(fs::exists(Path("d/MIRROX.BUF")));
    pane.Keys(answer);
    ASSERT_TRUE(pane.WaitFor([&](const std::string&) {
      return std::regex_match(pane.Rows()[static_cast<size_t>(row - 1)], kReadingLine);
    }));
  }
  EXPECT_EQ(pane.WaitForExit(), 1);
  EXPECT_TRUE(fs::is_empty(Path("d")));
  EXPECT_FALSE(fs::exists(Path("t.img")));
  // The progress line back as the last row, and one line end after it.
  const std::string screen = pane.Screen();
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), row) << screen;
  EXPECT_EQ(pane.Format("#{cursor_x},#{cursor_y}"), "0," + std::to_string(row));
  ExpectTerminalAsFound(pane);
}

TEST_F(TerminalTest, FunctionKeysAtCopyAnother) {
  Image("s1.img", 360);
  Image("s2.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s1.img,s2.img --drive B=t1.img,t2.img A: B: /S"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText(kCopyAnother));
  // F1 is not echoed: the question is asked once more, on the next line.
  pane.Keys("F1");
  ASSERT_TRUE(pane.WaitForText(kCopyAnother + "\n" + kCopyAnother + "\n"));
  EXPECT_EQ(pane.Screen().find(kCopyAnother + "\n" + kCopyAnother + "\n" + kCopyAnother),
            std::string::npos);
  // Shift+F6 has scan code 59h, which reads as Y: another copy.
  pane.Keys("S-F6");
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    const std::string tail = testing::InsertLine("SOURCE", 'A') +
                             testing::InsertLine("TARGET", 'B') + testing::kPressAnyKey;
    return screen.size() > tail.size() && screen.ends_with(tail);
  }));
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    return screen.ends_with(kCopyAnother + "\n") &&
           screen.find(kCopyAnother + "\n" + kCopyAnother) != screen.rfind(kCopyAnother);
  }));
  pane.Keys("N");
  EXPECT_EQ(pane.WaitForExit(), 0);
  EXPECT_TRUE(Same(Path("s2.img"), Path("t2.img")));
  ExpectTerminalAsFound(pane);
}

TEST_F(TerminalTest, ANarrowerWindowCutsTheLinesAndNeverWraps) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B: /S"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  pane.Resize(40, 25);  // while the program waits for the key
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText(kCopyAnother));
  const std::vector<std::string> rows = pane.Rows();
  const auto row = std::find(rows.begin(), rows.end(), "Press any key when ready . . .");
  ASSERT_NE(row, rows.end());
  const std::vector<std::string> expected = {
      "Press any key when ready . . .",
      "",
      "Copying 40 Tracks, 2 Head(s), and 9 Sect",
      "",
      "  Reading...    360 kb (100%)",
      "",
      "Formatting while copying",
      "",
      "  Writing...    360 kb (100%)",
      "",
      kCopyAnother,
  };
  EXPECT_EQ(std::vector<std::string>(row, row + static_cast<long>(expected.size())), expected);
  pane.Keys("n");
  EXPECT_EQ(pane.WaitForExit(), 0);
}

TEST_F(TerminalTest, VolumeLabelsInUtf8WithControlBytesAsGlyphs) {
  const struct {
    const char* label;
    const char* shown;
  } cases[] = {{"\x91\x9b\x86 \x92\x9d\x8f", "Volume in drive A: is 'æøå ÆØÅ'"},
               {"A\x1b[2J\x0c\x7f", "Volume in drive A: is 'A←[2J♀⌂'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Image("s.img", 360, c.label);
    fs::remove(Path("t.img"));
    TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img --batch A: B: /L /S /A-"));
    EXPECT_EQ(pane.WaitForExit(), 0);
    EXPECT_NE(pane.History().find(c.shown), std::string::npos) << pane.History();
  }
}

// A signal while the program waits for a key: the terminal is put back all the same.
struct SignalCase {
  const char* name;
  int signal;
  int status;
};

class TerminalSignalTest : public TerminalTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignalTest, PutsTheTerminalBack) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B:"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  ASSERT_EQ(::kill(pane.Pid(), GetParam().signal), 0);
  EXPECT_EQ(pane.WaitForExit(), GetParam().status);
  ExpectTerminalAsFound(pane);
}

// Crash signals restore from their handler, then end the run as they would have.
INSTANTIATE_TEST_SUITE_P(Crashes, TerminalSignalTest,
                         ::testing::Values(SignalCase{"SIGSEGV", SIGSEGV, 128 + SIGSEGV},
                                           SignalCase{"SIGABRT", SIGABRT, 128 + SIGABRT},
                                           SignalCase{"SIGBUS", SIGBUS, 128 + SIGBUS}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM ends the run through its exit chain, whose console exit procedure
// puts the terminal back; exit code 1.
TEST_F(TerminalTest, SigtermPutsTheTerminalBack) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B:"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  ASSERT_EQ(::kill(pane.Pid(), SIGTERM), 0);
  EXPECT_EQ(pane.WaitForExit(), 1);
  ExpectTerminalAsFound(pane);
}

}  // namespace
}  // namespace mirrox
