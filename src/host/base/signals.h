#pragma once
// The signals that end a run: SIGTERM, SIGHUP, SIGQUIT, and SIGINT (with the
// terminal in raw mode a Ctrl-C typed there is a key, not a signal). The
// handler only records the signal; the program ends at its next service call,
// through its exit chain. SIGPIPE is ignored: a failed write says so itself.

#include <csignal>

namespace mirrox::host {

class EndingSignals {
 public:
  // Installs the handlers, without SA_RESTART so that a blocking wait returns.
  EndingSignals();
  // Puts the dispositions found back.
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // The signal that arrived first; 0 while none has.
  static int Arrived();
  // "SIGTERM", ...
  static const char* Name(int signal);
  // Forgets an arrived signal (tests run many sessions in one process).
  static void Clear();

 private:
  struct sigaction previous_[5]{};
};

}  // namespace mirrox::host
