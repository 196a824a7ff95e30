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
#include <utility>
#include <vector>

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
  // "SIGTERM", "SIGRTMIN+3", ...
  static std::string Name(int signal);
  // Forgets an arrived signal (tests run many sessions in one process).
  static void Clear();

 private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

}  // namespace mirrox::host
