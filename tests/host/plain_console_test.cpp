#include "host/console/plain_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/context.h"
#include "control/dialogue.h"
#include "support/captured.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

using testing::Captured;

TEST(PlainConsoleTest, PlainTextForOutputThatIsNotATerminal) {
  testing::TestPc t;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, false);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r\nline\r\n\r  Reading...  4\r  Reading...  9\r");
  // The carriage return that ended the previous write and this line feed make one line end, so the
  // pair is joined even across two writes. The bell is dropped, and the code page's letters become
  // UTF-8.
  t.pc.console.Write("\nkb\a \x9b\x9d\x86\xAF\r\n");
  // Text put straight on the screen doesn't belong to the running output and leaves no trace in
  // it.
  t.pc.console.WriteDirect(5, 1, 0x70, "question");
  EXPECT_EQ(out.Text(), "\nline\n\r  Reading...  4\r  Reading...  9\nkb øØå¤\n");
}

TEST(PlainConsoleTest, ControlCodesInTheTextAreGlyphs) {
  testing::TestPc t;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, false);
  t.pc.console.AddObserver(&plain);
  // Sent as they are, these bytes would clear the screen of a terminal; they come out as the
  // glyphs the code page has for them.
  t.pc.console.Write("\r\nVolume in drive A: is 'A\x1b[2J\x0c\x7f'\r\n");
  EXPECT_EQ(out.Text(), "\nVolume in drive A: is 'A←[2J♀⌂'\n");
}

TEST(PlainConsoleTest, OnATerminalBelRings) {
  testing::TestPc t;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, true);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r\nError: Drive not ready\a\r\n");
  EXPECT_EQ(out.Text(), "\nError: Drive not ready\a\n");
}

TEST(PlainConsoleTest, OnATerminalTheEscapeQuestionShowsAndGoes) {
  testing::TestPc t;
  Context ctx(t.pc);
  ctx.readKeyHook = DefaultReadKey;
  Captured out;
  PlainConsole plain(out.file(), t.pc.console, true);
  t.pc.console.AddObserver(&plain);
  t.pc.console.Write("\r  Writing...     18 kb (1%)");
  // The answer has to be there before CheckEscape runs, which finds the Escape in the keyboard,
  // asks its question and reads the n; true means carry on.
  t.keys.AddText("n");
  t.pc.keyboard.Push(testing::kEscapeKey);
  EXPECT_TRUE(CheckEscape(ctx));
  // The question is longer than the progress line it covers, so the line is written again with an
  // erase to the end of the line behind it.
  EXPECT_EQ(out.Text(),
            "\r  Writing...     18 kb (1%)"
            "\rYou have pressed Escape. Do you want to quit? [N]\x1b[K"
            "\r  Writing...     18 kb (1%)\x1b[K");
}

// Each write that reaches the output, as the stream sends it.
class Writes {
 public:
  Writes() {
    // Only the write function is given: the stream is never read, and closing it needs no work of
    // its own.
    const cookie_io_functions_t functions{nullptr, &Writes::Take, nullptr, nullptr};
    file_ = ::fopencookie(this, "w", functions);
  }
  // Closing can still flush into sent, which is alive until this body has ended.
  ~Writes() { std::fclose(file_); }
  Writes(const Writes&) = delete;
  Writes& operator=(const Writes&) = delete;
  std::FILE* file() { return file_; }
  std::vector<std::string> sent;

 private:
  static ssize_t Take(void* cookie, const char* bytes, size_t size) {
    static_cast<Writes*>(cookie)->sent.emplace_back(bytes, size);
    // Reporting the full size tells the stream that everything was taken, so it doesn't see an
    // error.
    return static_cast<ssize_t>(size);
  }
  std::FILE* file_;
};

// The program asks for its output to show at every track side. A terminal
// sees every piece at once; a pipe or a file gets a line as it ends and a
// line rewritten in place at most every interval, the same bytes in fewer
// writes, and all of it before a wait for a key.
TEST(PlainConsoleTest, OutputThatIsNotATerminalIsSentAtLineEndsAndAtMostEveryInterval) {
  const struct {
    const char* name;
    bool terminal;
    std::vector<std::string> sent;
  } cases[] = {
      {"a pipe",
       false,
       {"\nReading\n", "\r  0 kb\r  1 kb\r  2 kb\r  3 kb", "\r  4 kb\r  5 kb\r  6 kb\r  7 kb",
        "\r  8 kb\r  9 kb\n", "Press a key"}},
      {"a terminal",
       true,
       {"\nReading\n", "\r  0 kb", "\r  1 kb", "\r  2 kb", "\r  3 kb", "\r  4 kb", "\r  5 kb",
        "\r  6 kb", "\r  7 kb", "\r  8 kb", "\r  9 kb", "\n", "Press a key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestPc t;
    Writes out;
    int64_t now_ms = 5000;
    {
      PlainConsole plain(out.file(), t.pc.console, c.terminal);
      // The test moves this clock by hand, so no time has to pass and the result doesn't depend on
      // the machine.
      plain.nowMs = [&] { return now_ms; };
      t.pc.console.AddObserver(&plain);
      t.pc.console.Write("\r\nReading\r\n");
      t.pc.console.Flush();
      // Four steps make one interval: on a pipe sides 0 to 3 go out together at the fourth step,
      // then 4 to 7, and 8 and 9 wait until the line ends.
      const int64_t step_ms = PlainConsole::kSendIntervalMs / 4;
      for (int side = 0; side < 10; ++side) {
        now_ms += step_ms;
        t.pc.console.Write("\r  " + std::to_string(side) + " kb");
        t.pc.console.Flush();
      }
      t.pc.console.Write("\r\n");
      t.pc.console.Flush();
      t.pc.console.Write("Press a key");
      // "Press a key" has no line end and no interval has passed, so only this call brings it out.
      plain.Send();
      // Compared while plain still exists, so nothing sent on its destruction can count.
      EXPECT_EQ(out.sent, c.sent);
    }
  }
}

// Standard error on the same file: another writer's line begins on a line of
// its own, whatever the screen had open, and the screen's own line end after
// it is not a second one; a line rewritten in place goes on below.
TEST(PlainConsoleTest, AnotherWritersLineBeginsOnALineOfItsOwn) {
  const struct {
    const char* name;
    bool quiet;
    std::string before, after, file;
  } cases[] = {
      {"a progress line, ended", false, "\r\n\r  Reading...  9 kb", "\r\n\r\nError: x\r\n",
       "\n\r  Reading...  9 kb\nmirrox: a line\n\nError: x\n"},
      {"a progress line, rewritten", false, "\r\n\r  Reading...  9 kb", "\r  Reading... 18 kb\r\n",
       "\n\r  Reading...  9 kb\nmirrox: a line\n\r  Reading... 18 kb\n"},
      {"no line open", false, "\r\nCopying\r\n", "\r\nError: x\r\n",
       "\nCopying\nmirrox: a line\n\nError: x\n"},
      // With --quiet a progress line is not written until it ends.
      {"a quiet progress line", true, "\r\n\r  Reading...  9 kb", "\r  Reading... 18 kb\r\n",
       "\nmirrox: a line\n  Reading... 18 kb\n"},
      // A prompt is, as the program waits; the key typed goes on the next line.
      {"a quiet prompt shown", true, "\r\nCopy another? ", "n\r\n\r\nDone\r\n",
       "\nCopy another? \nmirrox: a line\nn\n\nDone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestPc t;
    Captured out;
    PlainConsole plain(out.file(), t.pc.console, false);
    plain.quiet = c.quiet;
    t.pc.console.AddObserver(&plain);
    t.pc.console.Write(c.before);
    if (c.before.ends_with("? ")) plain.ShowLine();
    plain.Interject([&] { std::fputs("mirrox: a line\n", out.file()); });
    t.pc.console.Write(c.after);
    plain.Send();
    EXPECT_EQ(out.Text(), c.file);
  }
}

}  // namespace
}  // namespace mirrox::host
