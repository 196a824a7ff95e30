#include "host/console/terminal_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

void PutBack(Part& part) {
  if (!part.armed) return;
  part.armed = 0;
  for (size_t done = 0; done < part.length;) {
    const ssize_t n = ::write(part.fd, part.reset.data() + done, part.length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (part.has_modes) ::tcsetattr(part.modes_fd, TCSANOW, &part.modes);
}

void OnCrash(int signal) {
  PutBack(screen);
  PutBack(keys);
  ::raise(signal);  // the handler was reset to the default: the run ends as it would have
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
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS}) ::sigaction(signal, &action, nullptr);
}

}  // namespace mirrox::host::terminal_restore
