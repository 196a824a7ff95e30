/*
 * Runs a program under test inside a private tmux server and lets the test drive and observe it.
 * The constructor writes a bash script and starts a detached session on it. After that, the script
 * and this class meet in the pane directory, where the script leaves terminal modes, process id
 * and exit status and reads the pipe that resumes a stopped run. The screen, keys and size go
 * through tmux commands instead. No state is cached, so waiting means polling against a deadline.
 */
#include "support/tmux_pane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace mirrox::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

// Within single quotes the shell takes every character literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

TmuxPane::TmuxPane(const fs::path& dir, const std::string& command, int columns, int rows)
    : files_(dir / "pane"), socket_((dir / "pane" / "tmux").string()) {
  // A leftover status file would make WaitForExit() return before the new program had ended.
  fs::remove_all(files_);  // what an earlier pane in the same directory left
  fs::create_directories(files_);
  std::ofstream(files_ / "tmux.conf") << "set -g remain-on-exit on\n"
                                         "set -g status off\n"
                                         "set -g default-terminal tmux-256color\n";
  // The status moves into place by a rename, so a poll that finds the file finds it whole. Each fg
  // overwrites the status of the one before, so a stop's code is replaced by that of the final
  // run.
  const std::string pane = files_.string();
  ::mkfifo((files_ / "continue").c_str(), 0600);
  // A shell with job control, as at a terminal: the program is a job of its
  // own in the foreground, so the terminal's signals reach it alone and a
  // stopped run waits for Continue() to be brought back with fg.
  std::ofstream(files_ / "run.sh")
      << "cd " << Quoted(dir.string()) << " || exit\n"
      << "set -m\n"
      << "ulimit -c 0\n"
      << "stty -g > " << Quoted(pane + "/before") << "\n"
      << command << " </dev/tty &\n"
      << "echo $! > " << Quoted(pane + "/pid") << "\n"
      << "fg >/dev/null\n"
      << "status=$?\n"
      << "while [ -n \"$(jobs -s)\" ]; do\n"
      << "  read -r _ < " << Quoted(pane + "/continue") << "\n"
      << "  fg >/dev/null\n"
      << "  status=$?\n"
      << "done\n"
      << "stty -g > " << Quoted(pane + "/after") << "\n"
      << "echo $status > " << Quoted(pane + "/status.new") << "\n"
      << "mv " << Quoted(pane + "/status.new") << " " << Quoted(pane + "/status")
      << "\n"
      // A live pane shows the cursor as the program left it.
      << "exec sleep 3600\n";
  // Quoted twice: the inner quotes protect the script's path in the shell that tmux starts, the
  // outer ones bring the whole command to tmux as one argument.
  Tmux("-f " + Quoted(pane + "/tmux.conf") + " new-session -d -x " + std::to_string(columns) +
       " -y " + std::to_string(rows) + " " + Quoted("bash " + Quoted(pane + "/run.sh")));
}

// The session is detached and remain-on-exit keeps its pane, so the server would outlive the test
// if not told to end.
TmuxPane::~TmuxPane() {
  Tmux("kill-server");
}

// Errors are discarded, so a failed command looks the same as one that printed nothing.
std::string TmuxPane::Tmux(const std::string& arguments) const {
  const std::string command = "tmux -S " + Quoted(socket_) + " " + arguments + " 2>/dev/null";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::vector<std::string> TmuxPane::Rows() const {
  return Lines(Tmux("capture-pane -p"));
}

std::vector<std::string> TmuxPane::RowsWithAttributes() const {
  return Lines(Tmux("capture-pane -p -e"));
}

// Blank rows between others stay, so line positions match the screen: text on the first and third
// rows gives "a\n\nb\n".
std::string TmuxPane::Screen() const {
  std::vector<std::string> rows = Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  return screen;
}

std::string TmuxPane::History() const {
  return Tmux("capture-pane -p -S -");
}

std::string TmuxPane::Format(const std::string& format) const {
  std::string value = Tmux("display-message -p " + Quoted(format));
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The condition is tested before the clock, so one that already holds returns without sleeping. A
// timeout records a nonfatal failure, so the test runs on unless the caller checks the result.
bool TmuxPane::WaitFor(const std::function<bool(const std::string&)>& holds) const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (holds(Screen())) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the screen never came; it shows:\n" << Screen();
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxPane::WaitForText(const std::string& text) const {
  return WaitFor([&text](const std::string& screen) { return screen.find(text) != screen.npos; });
}

// The names are left unquoted so that the shell splits them: "Escape y" sends two keys. Characters
// special to the shell need quoting by the caller.
void TmuxPane::Keys(const std::string& names) const {
  Tmux("send-keys " + names);
}

void TmuxPane::Resize(int columns, int rows) const {
  Tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

// Opening the pipe blocks until the script reads from it, which happens only once the program has
// stopped. The text is discarded; its newline completes the read.
void TmuxPane::Continue() const {
  std::ofstream(files_ / "continue") << "fg\n";
}

int TmuxPane::Pid() const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(files_ / "pid") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::atoi(File("pid").c_str());
}

// The script writes the modes after the run before the status, so ModesAfter() is complete once
// this returns a value.
std::optional<int> TmuxPane::WaitForExit() const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(files_ / "status")) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program never ended; the screen shows:\n" << Screen();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::atoi(File("status").c_str());
}

std::string TmuxPane::ModesBefore() const {
  return File("before");
}

std::string TmuxPane::ModesAfter() const {
  return File("after");
}

std::string TmuxPane::File(const char* name) const {
  return Read(files_ / name);
}

}  // namespace mirrox::testing
