#pragma once
// The console's host side: the renderer for standard output and the keys of
// standard input, each chosen by what it is (a terminal, a file or a pipe),
// the screen flushed before every wait for a key, and the terminal put back.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace mirrox::host {

class PlainConsole;
class TerminalKeys;
class TerminalScreen;

class HostConsole : public platform::KeySource {
 public:
  // With `batch` standard input is not read at all; `quiet` writes a log's
  // lines: progress lines in their last state only, no bell.
  HostConsole(platform::Console& console, std::FILE* out, int keys_fd, bool batch,
              bool quiet = false);
  ~HostConsole() override;
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  // The keys the operator types; nullptr with --batch.
  platform::KeySource* Keys() { return keys_ ? this : nullptr; }
  std::optional<platform::KeyWord> Poll() override;
  // A person or a script sees every prompt when a key is asked for.
  std::optional<platform::KeyWord> Wait() override;

  // The terminal's bell, for a tone no speaker plays; empty for plain output.
  std::function<void()> TerminalBell();
  // The console's exit procedure: everything shown, the terminal as it was found.
  void Restore();
  // Once the run has been stopped (Ctrl-Z) and continued: the terminal set up
  // again and the screen drawn again. Cheap when it was not.
  void ResumeAfterStop();
  // A signal interrupted a wait for a key; it may end the program.
  std::function<void()> onInterrupt;
  // Plain output sent as far as it is written: before a line on standard
  // error, so that a log of both streams keeps their order, and before the
  // run waits.
  void SendWritten();
  // A line of another writer to standard output's own file, pipe or terminal
  // (standard error where it is the same): written by `write_line`, on a line
  // of its own, the screen going on below it.
  void Interject(const std::function<void()>& write_line);
  // Standard output takes no more (EPIPE, ENOSPC, EIO): told once.
  std::function<void(const std::string& reason)> onOutputFailure;

 private:
  void Flush();
  void Interrupted();
  void OutputFailed(const std::string& reason);

  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<PlainConsole> plain_;
  std::unique_ptr<platform::KeySource> keys_;
  TerminalKeys* terminal_keys_ = nullptr;  // keys_ when they come from a terminal
  std::FILE* out_;
  bool out_is_terminal_;
  bool quiet_;
};

}  // namespace mirrox::host
