/*
 * Runs the whole program from a command tail and an environment and compares exit code and screen.
 * The cases follow the order of startup: banner, DOS version, command line, drive checks, then a
 * copy. A command line that cannot be used ends with code 2, a machine or drive that does not fit
 * with code 1, and the last test goes through to a finished copy with code 0.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "control/program.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

class StartupTest : public ScenarioTest {
 protected:
  int Run(const std::string& tail, const std::string& environment = "") {
    t.SetCommandLine(tail);
    // An empty argument leaves the simulated environment as it was; otherwise the whole list is
    // replaced, which is why COMSPEC is given along with it.
    if (!environment.empty()) t.pc.dos.SetEnvironment({"COMSPEC=C:\\COMMAND.COM", environment});
    return t.Run();
  }
};

TEST_F(StartupTest, UsageAndSyntaxErrorsEndWithExitCodeTwo) {
  struct Case {
    const char* tail;
    const char* environment;
    std::string after_banner;
  };
  // Only the first error is reported: with /Y in the environment and /X in the tail, /Y is named.
  // Drives in the environment do not fill in for a missing target, and "Q:" alone fails for the
  // missing target before anyone asks whether Q: exists.
  const std::vector<Case> cases = {
      {"", "", kUsage},
      {"/H", "", kUsage},
      {"/?", "", kUsage},
      {"/h", "", kUsage},
      {"/HELP", "", "\nSyntax error: /HELP\n" + kUsage},
      {"A: B: /X", "MIRROX=/Y", "\nSyntax error: /Y\n" + kUsage},
      {"A: B: /A+-", "", "\nSyntax error: Invalid command-line flag specified (+-)\n" + kUsage},
      {"A:", "", "\nSyntax error: You haven't specified the target drive\n" + kUsage},
      {"C:", "MIRROX=A: B:", "\nSyntax error: You haven't specified the target drive\n" + kUsage},
      {"Q:", "", "\nSyntax error: You haven't specified the target drive\n" + kUsage},
      {"/C", "", "\nSyntax error: You haven't specified the source drive\n" + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    TestPc fresh;
    fresh.SetCommandLine(c.tail);
    if (*c.environment) fresh.pc.dos.SetEnvironment({c.environment});
    EXPECT_EQ(fresh.Run(), 2) << c.tail;
    EXPECT_EQ(fresh.Screen(), kBanner + c.after_banner) << c.tail;
  }
}

TEST_F(StartupTest, DriveChecksEndWithExitCodeOne) {
  struct Case {
    const char* tail;
    const char* message;
  } cases[] = {
      {"C: A:", "Cannot copy from a non-removal device"},
      {"A: C:", "Cannot copy to a non-removal device"},
      {"Q: A:", "Source drive does not exist"},
      {"A: Q:", "Target drive does not exist"},
      {"/B A:\\X.BUF A: B:", "The buffer file cannot be placed on the source or target drive"},
      {"A: B: /BB:X.BUF", "The buffer file cannot be placed on the source or target drive"},
      {"C: A: /B A:\\X.BUF", "Cannot copy from a non-removal device"},
  };
  // The last row breaks two rules at once, a fixed source and a buffer file on the target; the
  // message about the source shows which check comes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    TestPc fresh;
    fresh.SetCommandLine(c.tail);
    EXPECT_EQ(fresh.Run(), 1) << c.tail;
    ExpectScreen(kBanner + ErrorLine(c.message), fresh.Screen());
  }
}

TEST_F(StartupTest, OtherDosErrorsOfTheRemovableQueryShowTheirText) {
  // The failure code has no drive message of its own, so its number has to come through in the
  // general text.
  t.pc.dos.ioctlFailure = 21;
  EXPECT_EQ(Run("A: B:"), 1);
  ExpectScreen(kBanner + ErrorLine("Unknown error occured (21)"), Screen());
}

TEST_F(StartupTest, DosOlderThanThreeIsRefusedAfterTheBanner) {
  t.pc.dos.versionMajor = 2;
  t.pc.dos.versionMinor = 11;
  // A buffer file from before the run. It must survive, and no exit procedure may be installed,
  // because the refusal comes before the program has anything to clean up.
  t.drive_c->Put("MIRROX.BUF", {'k'});
  EXPECT_EQ(Run("A: B:"), 1);
  ExpectScreen(kBanner + ErrorLine("This program requires DOS 3.0 or higher"), Screen());
  EXPECT_TRUE(t.drive_c->Exists("MIRROX.BUF"));
  EXPECT_FALSE(t.pc.runtime.exitProc);
}

TEST_F(StartupTest, TheEnvironmentComesBeforeTheCommandTail) {
  Source(360);
  Target(360);
  // The blank answers the prompt for the diskettes, the n the offer of another copy.
  t.keys.AddText(" n");
  // The environment turns compare on, the bare switch of the tail off again.
  EXPECT_EQ(Run("A: /C /S- B:", "MIRROX=/C /A-"), 0);
  ExpectScreen(kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') + kPressAnyKey +
                   CopyingLine(*format) + ReadLines(*format) + WriteLines(*format) +
                   AskAnother("n"),
               Screen());
  EXPECT_TRUE(t.tone.events.empty());
}

}  // namespace
}  // namespace mirrox
