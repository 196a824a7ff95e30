// The built mirrox at a terminal: tmux runs it in a pane of its own, the keys
// are sent as a person types them and the screen is read back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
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
  std::string Text(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Whether the process is stopped (state T in /proc).
  static bool Stopped(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line(std::istreambuf_iterator<char>(stat), {});
    const size_t after_name = line.rfind(')');
    return after_name != std::string::npos && line.compare(after_name, 3, ") T") == 0;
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

// NO_COLOR, whatever its value, draws the attributes as a monochrome terminal
// shows them: the blinking black on light grey of /A0 as blinking reverse video.
TEST_F(TerminalTest, NoColorDrawsAttributesWithoutColour) {
  Image("s.img", 360);
  TmuxPane pane(work.path(),
                "NO_COLOR= " + Mirrox("--drive A=s.img --drive B=t.img --batch A: B: /A0 /M /S"));
  ASSERT_TRUE(pane.WaitForText("Copy no. 1 has been made"));
  EXPECT_EQ(AttributesAt(pane.RowsWithAttributes(), "Copy no. 1 has been made"),
            (std::set<int>{5, 7}));
  EXPECT_EQ(pane.WaitForExit(), 0);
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

// A signal while a progress line is open, the run at a real drive's pace so
// that the read pass is there: the signal's line begins on a row of its own,
// below the progress line as it stood; with --quiet too, where that line
// shows only as the run ends.
TEST_F(TerminalTest, TheSignalsLineBeginsOnARowOfItsOwn) {
  const struct {
    const char* how;
    std::string options;
    int signal;  // sent from outside to a batch run; 0: Ctrl-C typed at the prompt's run
  } cases[] = {
      {"Ctrl-C", "", 0},
      {"kill -TERM", "--batch ", SIGTERM},
      {"kill -INT, quiet", "--quiet --batch ", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Image("s.img", 360);
    TmuxPane pane(work.path(),
                  Mirrox(c.options + "--timing real --drive A=s.img --drive B=t.img A: B:"));
    if (c.signal == 0) {
      ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
      pane.Keys("Space");
    }
    ASSERT_TRUE(pane.WaitForText("Copying 40 Tracks"));
    if (c.options.find("--quiet") == std::string::npos) {
      ASSERT_TRUE(pane.WaitForText("  Reading..."));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      EXPECT_EQ(pane.Screen().find("Reading"), std::string::npos) << pane.Screen();
    }
    if (c.signal == 0) {
      pane.Keys("C-c");
    } else {
      ASSERT_EQ(::kill(pane.Pid(), c.signal), 0);
    }
    const int signal = c.signal == 0 ? SIGINT : c.signal;
    EXPECT_EQ(pane.WaitForExit(), 128 + signal);
    const std::regex ended(std::string(R"(\n  Reading\.\.\. +\d+ kb \(\d+%\)\nmirrox: ended by )") +
                           (signal == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
    EXPECT_TRUE(std::regex_search(pane.History(), ended)) << pane.History();
    EXPECT_FALSE(fs::exists(Path("t.img")));
    ExpectTerminalAsFound(pane);
  }
}

// --quiet at a terminal: each line is sent once, in its last state (every
// pass's progress line included), a prompt as the program waits, and no
// bell; `script` keeps every byte the terminal was sent.
TEST_F(TerminalTest, QuietSendsEachLineOnceInItsLastState) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), "script -q -e -c \"" +
                                 Mirrox("--quiet --drive A=s.img,t.img A: A: /V /C /A0") +
                                 "\" typescript.txt");
  const std::string press = "Press any key when ready . . .";
  ASSERT_TRUE(pane.WaitForText(press));
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText("Insert TARGET diskette in drive A:\n\n" + press));
  pane.Keys("Space");
  ASSERT_TRUE(pane.WaitForText(kCopyAnother));
  pane.Keys("n");
  EXPECT_EQ(pane.WaitForExit(), 0);
  EXPECT_TRUE(Same(Path("s.img"), Path("t.img")));
  const std::string sent = Text("typescript.txt");
  for (const auto& [label, passes] :
       {std::pair{"  Reading...    ", 1}, std::pair{"  Writing...    ", 1},
        std::pair{"  Comparing...  ", 2}}) {
    SCOPED_TRACE(label);
    int shown = 0;
    for (size_t at = sent.find(label); at != std::string::npos; at = sent.find(label, at + 1)) {
      EXPECT_EQ(sent.substr(at + std::strlen(label), 13), "360 kb (100%)");
      ++shown;
    }
    EXPECT_EQ(shown, passes) << sent;
  }
  EXPECT_EQ(sent.find('\a'), std::string::npos);
  const std::string screen = pane.Screen();
  for (const char* line : {"\n  Reading...    360 kb (100%)\n", "\n  Writing...    360 kb (100%)\n",
                           "\nCopy another diskette (Y/N)? n\n"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << screen;
  }
  ExpectTerminalAsFound(pane);
}

// In a locale whose character set is ASCII the label's glyphs are their
// transliterations, AE for Æ; "?" only for a glyph that has none. The
// screen's rows stay in place around the longer line.
TEST_F(TerminalTest, AnAsciiLocaleTransliteratesTheLabel) {
  for (const char* locale : {"LANG=C", "LC_ALL=C", "LC_CTYPE=POSIX"}) {
    SCOPED_TRACE(locale);
    Image("s.img", 360, "\x92\x9d\x8f\x82\xba<\xe1");
    fs::remove(Path("t.img"));
    TmuxPane pane(work.path(),
                  std::string("env -u LC_ALL -u LC_CTYPE -u LANG ") + locale + " " +
                      Mirrox("--drive A=s.img --drive B=t.img --batch A: B: /L /S /A-"));
    EXPECT_EQ(pane.WaitForExit(), 0);
    const std::string history = pane.History();
    EXPECT_NE(history.find("\nVolume in drive A: is 'AEOAe?<ss'\n\nCopying 40 Tracks"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.find("\xc3"), std::string::npos) << "UTF-8 bytes: " << history;
  }
}

// A line of exactly 80 columns, a rescue's side line here: the wrap after
// column 80 is its line end, so no empty row follows it.
TEST_F(TerminalTest, ALineOfEightyColumnsIsFollowedByNoEmptyRow) {
  Image("s.img", 2880);
  // Every other sector of the last side bad: its line names what fits of the list.
  std::ofstream(Path("s.map")) << testing::ScatteredDamageMap();
  TmuxPane pane(
      work.path(),
      Mirrox("--rescue=0 --source-map s.img=s.map --drive-type A=2880 --drive-type B=2880 "
             "--drive A=s.img --drive B=t.img --batch A: B: /S"));
  EXPECT_EQ(pane.WaitForExit(), 3);
  const std::string line =
      " - Track 79, Head 1: sectors 1, 3, 5, 7, 9, 11 and 12 more lost (CRC data error)";
  ASSERT_EQ(line.size(), 80u);
  EXPECT_NE(pane.History().find("\n" + line + "\n\nInsert SOURCE diskette in drive A: for another"),
            std::string::npos)
      << pane.History();
}

// Where the screen and standard error are one terminal, the screen's error
// is not told twice.
TEST_F(TerminalTest, AnErrorOnTheScreenIsNotRepeatedOnTheSameTerminal) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img A: B: /Z"));
  EXPECT_EQ(pane.WaitForExit(), 2);
  const std::string history = pane.History();
  EXPECT_NE(history.find("Syntax error: /Z"), std::string::npos) << history;
  EXPECT_EQ(history.find("mirrox: /Z"), std::string::npos) << history;
}

// Ctrl-C is the terminal's interrupt wherever it is typed: the run ends
// through its exit chain with 128 + SIGINT, the terminal as it was found, and
// a target that the write pass has not reached as it was.
TEST_F(TerminalTest, CtrlCAndCtrlBackslashEndTheRunThroughItsExitChain) {
  struct Step {
    std::string awaited;
    std::string keys;
  };
  struct Case {
    const char* where;
    std::string arguments;
    std::vector<Step> steps;
    bool targetUntouched;
  };
  const std::string press = "Press any key when ready . . .";
  // Each image read or written takes 50 ms, so the passes are there to be interrupted.
  const std::string held =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=pread64,pwrite64 -e "
      "inject=pread64,pwrite64:delay_enter=50000 ";
  const Case cases[] = {
      {"at the first prompt", "--drive A=s.img --drive B=t.img A: B:", {{"", ""}}, true},
      {"at the target prompt of a one-drive copy",
       "--drive A=s.img,t.img A: A:",
       {{"Press any key", "Space"}, {"Insert TARGET diskette in drive A:\n\n" + press, ""}},
       true},
      {"at the Escape question",
       "--drive A=s.img --drive B=t.img A: B:",
       {{"Press any key", "Escape"}, {"Do you want to quit?", ""}},
       true},
      {"at Copy another",
       "--drive A=s.img --drive B=t.img A: B:",
       {{"Press any key", "Space"}, {kCopyAnother, ""}},
       false},
      {"in the read pass",
       "--drive A=s.img --drive B=t.img A: B: /C",
       {{"Press any key", "Space"}, {"  Reading...", ""}},
       true},
      {"in the compare pass",
       "--drive A=s.img --drive B=t.img A: B: /C",
       {{"Press any key", "Space"}, {"  Comparing...", ""}},
       true},
      {"in the write pass",
       "--drive A=s.img --drive B=t.img A: B: /C",
       {{"Press any key", "Space"}, {"  Writing...", ""}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Image("s.img", 160, "SOURCE");
    Image("t.img", 160, "TARGET");
    const std::string before = Text("t.img");
    const bool in_pass = c.where[0] == 'i';
    TmuxPane pane(work.path(), (in_pass ? held : "") + Mirrox(c.arguments));
    ASSERT_TRUE(pane.WaitForText(press));
    for (const Step& step : c.steps) {
      if (!step.awaited.empty()) {
        ASSERT_TRUE(pane.WaitForText(step.awaited));
      }
      if (!step.keys.empty()) pane.Keys(step.keys);
    }
    pane.Keys("C-c");
    EXPECT_EQ(pane.WaitForExit(), 128 + SIGINT);
    // On a line of its own, also after a progress line.
    EXPECT_NE(pane.History().find("\nmirrox: ended by SIGINT\n"), std::string::npos)
        << pane.History();
    if (c.targetUntouched) {
      EXPECT_EQ(Text("t.img"), before);
    }
    ExpectTerminalAsFound(pane);
  }
  // Ctrl-\ is the terminal's quit character: SIGQUIT, through the same exit chain.
  const std::string before = Text("t.img");
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B:"));
  ASSERT_TRUE(pane.WaitForText(press));
  pane.Keys("'C-\\'");
  EXPECT_EQ(pane.WaitForExit(), 128 + SIGQUIT);
  EXPECT_NE(pane.History().find("\nmirrox: ended by SIGQUIT\n"), std::string::npos)
      << pane.History();
  EXPECT_EQ(Text("t.img"), before);
  ExpectTerminalAsFound(pane);
}

// Ctrl-Z, or SIGTSTP from outside, puts the terminal back and stops the run;
// brought back with fg, it sets the terminal up again, draws its screen again
// below whatever the terminal shows and goes on.
TEST_F(TerminalTest, AStoppedRunPutsTheTerminalBackAndRedrawsWhenContinued) {
  const struct {
    const char* how;
    bool key;
  } cases[] = {{"Ctrl-Z", true}, {"kill -TSTP", false}};
  const std::string press = "Press any key when ready . . .";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Image("s.img", 360);
    fs::remove(Path("t.img"));
    TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B:"));
    ASSERT_TRUE(pane.WaitForText(press));
    const std::string shown = pane.Screen();
    if (c.key) {
      pane.Keys("C-z");
    } else {
      ASSERT_EQ(::kill(pane.Pid(), SIGTSTP), 0);
    }
    ASSERT_TRUE(pane.WaitFor([&](const std::string&) { return Stopped(pane.Pid()); }));
    EXPECT_EQ(pane.Format("#{keypad_cursor_flag}#{keypad_flag}#{wrap_flag}"), "001");
    pane.Continue();
    // The same screen once more, below what the shell wrote meanwhile.
    ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
      return screen.ends_with(shown) && screen.size() > shown.size();
    }));
    EXPECT_EQ(pane.Format("#{keypad_cursor_flag}#{keypad_flag}#{wrap_flag}"), "110");
    pane.Keys("Space");
    ASSERT_TRUE(pane.WaitForText(kCopyAnother));
    pane.Keys("n");
    EXPECT_EQ(pane.WaitForExit(), 0);
    EXPECT_TRUE(Same(Path("s.img"), Path("t.img")));
    ExpectTerminalAsFound(pane);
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
// puts the terminal back; exit code 128 + 15, as the shell has it.
TEST_F(TerminalTest, SigtermPutsTheTerminalBack) {
  Image("s.img", 360);
  TmuxPane pane(work.path(), Mirrox("--drive A=s.img --drive B=t.img A: B:"));
  ASSERT_TRUE(pane.WaitForText("Press any key when ready . . ."));
  ASSERT_EQ(::kill(pane.Pid(), SIGTERM), 0);
  EXPECT_EQ(pane.WaitForExit(), 128 + SIGTERM);
  ExpectTerminalAsFound(pane);
}

}  // namespace
}  // namespace mirrox
