#include "host/console/terminal_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace mirrox::host::terminal_restore {

namespace {

struct Part {
  volatile sig_atomic_t armed = 0;
  int fd = -1;        // where the reset goes
  int modes_fd = -1;  // whose modes are put back
  std::array<char, 256> reset{};
  size_t length = 0;
  bool has_modes = false;
  termios modes{};
};

Part screen;
Part keys;

void Arm(Part& part, int fd, std::string_view reset) {
  part.armed = 0;  // a crash meanwhile finds nothing half-written
  part.fd = fd;
  part.length = std::min(reset.size(), part.reset.size());
  std::copy_n(reset.begin(), part.length, part.reset.begin());
  part.armed = 1;
}

volatile sig_atomic_t resumed = 0;

// What the part changed, undone; it stays armed.
void Undo(const Part& part) {
  if (!part.armed) return;
  for (size_t done = 0; done < part.length;) {
    const ssize_t n = ::write(part.fd, part.reset.data() + done, part.length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (part.has_modes) ::tcsetattr(part.modes_fd, TCSANOW, &part.modes);
}

void PutBack(Part& part) {
  Undo(part);
  part.armed = 0;
}

void OnCrash(int signal) {
  PutBack(screen);
  PutBack(keys);
  ::raise(signal);  // the handler was reset to the default: the run ends as it would have
}

void OnSuspend(int) {
  const int saved_errno = errno;
  Undo(screen);
  Undo(keys);
  // Stopped by the default action, here, until continued.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  ::raise(SIGTSTP);
  InstallSuspendHandler();
  resumed = 1;
  errno = saved_errno;
}

}  // namespace

void SetScreen(int fd, std::string_view reset) {
  Arm(screen, fd, reset);
}

void SetKeys(int fd, int output_fd, const termios& modes, std::string_view reset) {
  keys.armed = 0;
  keys.modes_fd = fd;
  keys.modes = modes;
  keys.has_modes = true;
  Arm(keys, output_fd, reset);
}

void ForgetScreen() {
  screen.armed = 0;
}

void ForgetKeys() {
  keys.armed = 0;
}

void InstallCrashHandlers() {
  struct sigaction action {};
  action.sa_handler = OnCrash;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    ::sigaction(signal, &action, nullptr);
}

void InstallSuspendHandler() {
  struct sigaction action {};
  action.sa_handler = OnSuspend;
  action.sa_flags = 0;  // a wait for a key returns, to set the terminal up again
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
}

bool TakeResumed() {
  if (!resumed) return false;
  resumed = 0;
  return true;
}

}  // namespace mirrox::host::terminal_restore
