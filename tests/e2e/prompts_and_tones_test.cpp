// The built mirrox with a script at its pipes, on a pseudo-terminal of its
// own, and sounding its alarm into ALSA's file plugin.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>

#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;
constexpr std::chrono::seconds kPatience{20};

// Reads what `fd` gives until `enough` holds of all of it (without `enough`:
// until its end); false when that does not come within kPatience.
bool ReadUntil(int fd, std::string& got,
               const std::function<bool(const std::string&)>& enough = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!enough || !enough(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
      return false;
    }
    char bytes[4096];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) return !enough;
    got.append(bytes, static_cast<size_t>(n));
  }
  return true;
}

int ExitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PromptsAndTonesTest : public ::testing::Test {
 protected:
  PromptsAndTonesTest() {
    const std::vector<uint8_t> image = testing::MakeImage(testing::FormatOf(360));
    std::ofstream(Path("s.img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    fs::create_directories(Path("home"));
    NoCard();
  }
  std::string Path(const std::string& name) const { return (work.path() / name).string(); }
  // The shell command line that runs mirrox in the work directory with HOME there.
  std::string Command(const std::string& arguments) const {
    return "cd '" + work.path().string() + "' && HOME='" + Path("home") + "' TERM=xterm-256color " +
           "exec '" + MIRROX_BINARY + "' " + arguments;
  }
  // ALSA's default output a card that is not there, whatever this machine has.
  void NoCard() const {
    std::ofstream(Path("home/.asoundrc")) << "pcm.!default { type hw card 99 }\n";
  }
  // ALSA's default output a WAV file, at once: the null device takes the samples.
  void ToneFile() const {
    std::ofstream(Path("home/.asoundrc")) << "pcm.!default { type file slave.pcm \"null\" file \""
                                          << Path("tone.wav") << "\" format \"wav\" }\n";
  }

  testing::TempDir work;
};

TEST_F(PromptsAndTonesTest, AScriptAtThePipesSeesEachPromptWhenItIsAsked) {
  int to_program[2], from_program[2];
  ASSERT_EQ(::pipe(to_program), 0);
  ASSERT_EQ(::pipe(from_program), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_program[0], 0);
    ::dup2(from_program[1], 1);
    for (int fd : {to_program[0], to_program[1], from_program[0], from_program[1]}) ::close(fd);
    const std::string command = Command("--drive A=s.img --drive B=t.img A: B: /S");
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_program[0]);
  ::close(from_program[1]);
  std::string got;
  const auto has = [](const char* text) {
    return [text](const std::string& out) { return out.find(text) != std::string::npos; };
  };
  EXPECT_TRUE(ReadUntil(from_program[0], got, has("Press any key when ready . . .\n"))) << got;
  ASSERT_EQ(::write(to_program[1], " ", 1), 1);
  EXPECT_TRUE(ReadUntil(from_program[0], got, has("Copy another diskette (Y/N)? "))) << got;
  ASSERT_EQ(::write(to_program[1], "n", 1), 1);
  ReadUntil(from_program[0], got);
  ::close(to_program[1]);
  ::close(from_program[0]);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_TRUE(got.ends_with("Copy another diskette (Y/N)? n\n")) << got;
}

// Everything mirrox sends to a pseudo-terminal, and its exit code.
std::pair<std::string, int> RunOnPty(const std::string& command) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string got;
  EXPECT_TRUE(ReadUntil(master, got)) << "no end; so far:\n" << got;
  ::close(master);
  return {got, ExitCode(pid)};
}

TEST_F(PromptsAndTonesTest, TheTerminalsBellOnAPseudoTerminal) {
  const struct {
    const char* name;
    const char* arguments;
    bool tone_file;
    long bells;
    int exit_code;
  } cases[] = {
      {"the DOS beep of /A0", "/A0", false, 1, 0}, {"a tone with no card", "", false, 1, 0},
      {"a tone the card plays", "", true, 0, 0},   {"no alarm", "/A-", false, 0, 0},
      {"a fatal error", "/A- C: C:", false, 1, 1},  // from a fixed drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tone_file)
      ToneFile();
    else
      NoCard();
    fs::remove(Path("t.img"));
    const auto [out, code] = RunOnPty(
        Command(std::string("--drive A=s.img --drive B=t.img --batch A: B: /S ") + c.arguments));
    EXPECT_EQ(code, c.exit_code) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), c.bells) << out;
  }
}

// The terminal database is loaded only for a terminal: an entry's own
// strings drive the screen (xterm's end of the automatic margins), a terminal
// the database does not know gets none.
TEST_F(PromptsAndTonesTest, ATerminalIsDrivenByItsTerminfoEntry) {
  const struct {
    const char* term;
    bool escapes;
  } cases[] = {{"xterm-256color", true}, {"no-such-terminal", false}, {"dumb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    fs::remove(Path("t.img"));
    std::string command = Command("--drive A=s.img --drive B=t.img --batch A: B: /A-");
    const std::string xterm = "TERM=xterm-256color";
    command.replace(command.find(xterm), xterm.size(), "TERM=" + std::string(c.term));
    const auto [out, code] = RunOnPty(command);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.starts_with("\x1b[?7l"), c.escapes) << out;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.escapes) << out;
  }
}

// sox's figures for a sound file.
std::map<std::string, double> SoxStatistics(const std::string& path) {
  std::map<std::string, double> figures;
  std::FILE* pipe = ::popen(("sox '" + path + "' -n stat 2>&1").c_str(), "r");
  if (!pipe) return figures;
  char line[256];
  const std::regex figure(R"(^([A-Za-z ()]+?) *: *(-?[0-9.]+)\s*$)");
  while (std::fgets(line, sizeof line, pipe)) {
    std::cmatch match;
    if (std::regex_match(line, match, figure)) figures[match[1]] = std::stod(match[2]);
  }
  ::pclose(pipe);
  return figures;
}

TEST_F(PromptsAndTonesTest, TheAlarmIs1500HzForItsLengthThroughAlsa) {
  ToneFile();
  const struct {
    const char* arguments;
    double seconds;
  } cases[] = {{"", 0.05}, {"/A3", 0.15}, {"/A9", 0.45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    fs::remove(Path("t.img"));
    fs::remove(Path("tone.wav"));
    const std::string command =
        Command(std::string("--drive A=s.img --drive B=t.img --batch A: B: /S ") + c.arguments) +
        " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, double> figures = SoxStatistics(Path("tone.wav"));
    EXPECT_NEAR(figures["Length (seconds)"], c.seconds, 0.001);
    EXPECT_NEAR(figures["Rough   frequency"], 1500, 15);
    EXPECT_GT(figures["Maximum amplitude"], 0.1);
  }
}

TEST_F(PromptsAndTonesTest, ABatchRunWithNoToneDeviceNeverWaits) {
  const std::string trace = Path("trace.txt");
  const std::string command = Command("--drive A=s.img --drive B=t.img --batch A: B: /A9 /M");
  // LeakSanitizer cannot look for leaks in a program that strace traces.
  const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -f -o '" + trace +
                             "' -e trace=nanosleep,clock_nanosleep sh -c \"" + command +
                             "\" >/dev/null";
  ASSERT_EQ(std::system(traced.c_str()), 0);
  std::ifstream in(trace);
  const std::string calls(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(calls.find("sleep("), std::string::npos) << calls;
}

}  // namespace
}  // namespace mirrox
