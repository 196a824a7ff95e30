#include "host/base/signals.h"

#include <array>

namespace mirrox::host {

namespace {

constexpr std::array<int, 4> kEnding = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

// A handler can do no more than set a flag; the one place that has to be global.
volatile std::sig_atomic_t arrived = 0;

void Record(int signal) {
  if (arrived == 0) arrived = signal;
}

}  // namespace

EndingSignals::EndingSignals() {
  struct sigaction action {};
  action.sa_handler = Record;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (size_t i = 0; i < kEnding.size(); ++i) sigaction(kEnding[i], &action, &previous_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_[kEnding.size()]);
}

EndingSignals::~EndingSignals() {
  for (size_t i = 0; i < kEnding.size(); ++i) sigaction(kEnding[i], &previous_[i], nullptr);
  sigaction(SIGPIPE, &previous_[kEnding.size()], nullptr);
}

int EndingSignals::Arrived() {
  return arrived;
}

void EndingSignals::Clear() {
  arrived = 0;
}

const char* EndingSignals::Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

}  // namespace mirrox::host
