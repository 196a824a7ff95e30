#include "host/base/signals.h"

#include <cstring>

namespace mirrox::host {

namespace {

// Ending by default, but not crashes, stops or the ones ignored by default.
constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGSTKFLT};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};

// A handler can do no more than set a flag; the one place that has to be global.
volatile std::sig_atomic_t arrived = 0;

void Record(int signal) {
  if (arrived == 0) arrived = signal;
}

}  // namespace

void EndingSignals::Install() {
  const auto set = [](int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
  };
  for (int signal : kEnding) {
    // A hangup ignored at start stays so: the run was meant to outlive it (nohup).
    struct sigaction found {};
    if (signal == SIGHUP && ::sigaction(signal, nullptr, &found) == 0 &&
        found.sa_handler == SIG_IGN) {
      continue;
    }
    set(signal, Record);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) set(signal, Record);
  for (int signal : kIgnored) set(signal, SIG_IGN);
}

int EndingSignals::Arrived() {
  return arrived;
}

void EndingSignals::Clear() {
  arrived = 0;
}

std::string EndingSignals::Name(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace mirrox::host
