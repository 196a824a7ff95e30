#pragma once
// The signals that end a run: every signal whose default would end the
// process, the real-time ones too, except the crashes (the console's own
// handlers put the terminal back for those). Ctrl-C, Ctrl-\ at the program's
// terminal are SIGINT and SIGQUIT like any other. The handler only records
// the signal; the program ends at its next service call, through its exit
// chain. SIGPIPE and SIGXFSZ are ignored: the failed write says so itself.
// A SIGHUP ignored at start (nohup) stays ignored.

#include <csignal>
#include <string>

namespace mirrox::host {

class EndingSignals {
 public:
  // Installs the handlers, without SA_RESTART so that a blocking wait returns,
  // one call a signal. They stay for the rest of the process: the run is its
  // last work, and putting each disposition back would only cost as many
  // calls again on the way out.
  static void Install();

  // The signal that arrived first; 0 while none has.
  static int Arrived();
  // "SIGTERM", "SIGRTMIN+3", ...
  static std::string Name(int signal);
  // Forgets an arrived signal (tests run many sessions in one process).
  static void Clear();
};

}  // namespace mirrox::host
