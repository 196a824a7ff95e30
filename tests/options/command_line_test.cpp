/*
 * Runs the command-line parser on an emulated PC and checks the settings it fills in, or the exit
 * code and screen text when it refuses a line. Parse gives each line a fresh PC and turns the
 * ProgramExit exception into a plain exit code, so the table tests can compare results. The last
 * two tests cover the limit on tokens and the heap the parser needs.
 */
#include "options/command_line.h"

#include <gtest/gtest.h>

#include "support/screens.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

using testing::ExpectScreen;
using testing::kBanner;
using testing::kUsage;

// Parses a line the way start-up does and gives the settings or the exit code.
struct Parsed {
  // Stays -1 when the parser returns normally, which no expected exit code here equals.
  int exitCode = -1;
  CopySettings settings;
  std::string screen;
};

Parsed Parse(const std::string& line) {
  testing::TestPc t;
  t.pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  std::string command_line = line;
  Parsed result;
  try {
    ParseCommandLine(t.pc, command_line, result.settings);
  } catch (const platform::ProgramExit& exit) {
    result.exitCode = exit.code;
  }
  result.screen = t.Screen();
  return result;
}

TEST(CommandLineTest, DrivesAndSwitches) {
  struct Case {
    std::string line;
    DriveNumber source, target;
    std::function<bool(const CopySettings&)> check;
  };
  // Drives count from A: as 0, and a third drive starts over as the source with no target. A bare
  // switch flips its setting, so "/C /C" ends at 0, while + and - set it outright: "/C- /C" ends
  // at 1. "/A" alone turns off an alarm that is on by default. A slash starts a new token without
  // a blank, and control or non-ASCII bytes separate tokens. A buffer name of 83 characters is cut
  // to 64.
  const std::vector<Case> cases = {
      {"A: B:", 0, 1, [](const CopySettings&) { return true; }},
      {"a: b:", 0, 1, [](const CopySettings&) { return true; }},
      {"A:/C B:", 0, 1, [](const CopySettings& s) { return s.compareAfterCopy == 1; }},
      {"A: A:", 0, 0, [](const CopySettings&) { return true; }},
      {"A: B: C:", 2, kNoDrive, [](const CopySettings&) { return true; }},
      {"A: B: /A5", 0, 1, [](const CopySettings& s) { return s.beepFactor == 5 && s.alarm == 1; }},
      {"/A+ A: B:", 0, 1, [](const CopySettings& s) { return s.alarm == 1; }},
      {"/A A: B:", 0, 1, [](const CopySettings& s) { return s.alarm == 0; }},
      {"/BD:\\TEMP\\X.BUF A: B:", 0, 1,
       [](const CopySettings& s) { return s.bufferFileName == "D:\\TEMP\\X.BUF"; }},
      {"/B D:\\TEMP\\X.BUF A: B:", 0, 1,
       [](const CopySettings& s) { return s.bufferFileName == "D:\\TEMP\\X.BUF"; }},
      {"A: B: /B D:\\" + std::string(80, 'X'), 0, 1,
       [](const CopySettings& s) { return s.bufferFileName.size() == 64; }},
      {"/C /C A: B:", 0, 1, [](const CopySettings& s) { return s.compareAfterCopy == 0; }},
      {"/C /C- A: B:", 0, 1, [](const CopySettings& s) { return s.compareAfterCopy == 0; }},
      {"/C- /C A: B:", 0, 1, [](const CopySettings& s) { return s.compareAfterCopy == 1; }},
      {"/E /F /L /M /S /V A: B:", 0, 1,
       [](const CopySettings& s) {
         return !s.useEms && s.alwaysFormat && s.showLabel && s.multiCopy && !s.statistics &&
                s.verifyWrites;
       }},
      {"A:\x01\x9B"
       "B:",
       0, 1, [](const CopySettings&) { return true; }},
      {"\t A:   \x91  B: ", 0, 1, [](const CopySettings&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed parsed = Parse(c.line);
    EXPECT_EQ(parsed.exitCode, -1) << parsed.screen;
    EXPECT_EQ(parsed.settings.sourceDrive, c.source);
    EXPECT_EQ(parsed.settings.targetDrive, c.target);
    EXPECT_TRUE(c.check(parsed.settings));
  }
}

TEST(CommandLineTest, ErrorsShowTheirMessageAndTheUsage) {
  struct Case {
    std::string line;
    std::string message;  // empty: the usage alone
  };
  // Long tokens are shown as their first 20 characters and "...". For /VERIFYWHILEWRITINGALWAYS
  // that count includes "/V", so 18 characters appear in the brackets. /B does not take a
  // following switch as its name.
  const std::vector<Case> cases = {
      {" ", ""},
      {"/h", ""},
      {"/?", ""},
      {"/HELP", "Syntax error: /HELP"},
      {"A: B: FOO", "Syntax error: FOO"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "Syntax error: ABCDEFGHIJKLMNOPQRST..."},
      {"/AX", "Syntax error: Invalid command-line flag specified (X)"},
      {"/C++", "Syntax error: Invalid command-line flag specified (++)"},
      {"/VERIFYWHILEWRITINGALWAYS",
       "Syntax error: Invalid command-line flag specified "
       "(ERIFYWHILEWRITINGA...)"},
      {"A: B: /B", "Syntax error: Missing name after /B parameter"},
      {"/B /C A: B:", "Syntax error: Missing name after /B parameter"},
      {"/", "Syntax error: /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed parsed = Parse(c.line);
    EXPECT_EQ(parsed.exitCode, 2);
    const std::string expected = c.message.empty() ? kUsage : "\n" + c.message + "\n" + kUsage;
    EXPECT_EQ(parsed.screen, expected);
  }
}

TEST(CommandLineTest, MoreThanSixtyTokensGlueOntoTheLast) {
  std::string line;
  for (int i = 0; i < 59; ++i) line += "/C ";
  // The 59 switches and "A:" fill the 60 places, so "B:" is joined to "A:" and the result is no
  // valid drive.
  line += "A: B:";  // token 60 becomes "A:B:"
  const Parsed parsed = Parse(line);
  EXPECT_EQ(parsed.exitCode, 2);
  EXPECT_NE(parsed.screen.find("Syntax error: A:B:"), std::string::npos);
}

TEST(CommandLineTest, TheTokenTableComesFromTheHeap) {
  // One byte less than the 7740 the table needs, so the allocation fails and the program ends with
  // its own message.
  testing::TestPc t({7739, 0});
  t.pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  std::string line = "A: B:";
  CopySettings settings;
  EXPECT_THROW(ParseCommandLine(t.pc, line, settings), platform::ProgramExit);
  ExpectScreen("\nError: Out of memory<BEL>\n", t.Screen());
  testing::TestPc enough({7740, 0});
  // Set again so that the second parse starts from the same text, whatever the first did to it.
  line = "A: B:";
  ParseCommandLine(enough.pc, line, settings);
  // The whole heap is free again, so the table was released before the parser returned.
  EXPECT_EQ(enough.pc.runtime.TotalFree(), 7740u);
}

}  // namespace
}  // namespace mirrox
