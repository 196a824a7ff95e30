#pragma once
// A program in a tmux pane of a tmux server of its own: keys sent as a person
// types them, the screen read back with or without its attributes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirrox::testing {

class TmuxPane {
 public:
  static constexpr std::chrono::seconds kPatience{20};

  // Runs the shell command line `command` in `dir`, its standard input the
  // pane's terminal; the terminal's modes (stty -g) are kept before and after
  // it, and its exit status. The shell has job control: the program runs as
  // the foreground job, the terminal's signals for it alone.
  TmuxPane(const std::filesystem::path& dir, const std::string& command, int columns = 80,
           int rows = 25);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // The rows shown, trailing blanks and blank rows at the bottom dropped.
  std::string Screen() const;
  std::vector<std::string> Rows() const;
  // The rows with their attributes as SGR sequences.
  std::vector<std::string> RowsWithAttributes() const;
  // Everything the pane holds, its scrollback too.
  std::string History() const;
  // A tmux format of the pane, such as "#{cursor_x}".
  std::string Format(const std::string& format) const;

  // Polls the screen until `holds` is true of it; false after kPatience.
  bool WaitFor(const std::function<bool(const std::string& screen)>& holds) const;
  bool WaitForText(const std::string& text) const;
  // Keys by tmux's names ("Escape", "F1", "S-F6", "Space", "y").
  void Keys(const std::string& names) const;
  // The window takes a new size; the program hears of it by SIGWINCH.
  void Resize(int columns, int rows) const;

  // A stopped program brought back to the foreground, as `fg` does.
  void Continue() const;

  // The program's process, and its exit status once it has ended.
  int Pid() const;
  std::optional<int> WaitForExit() const;
  std::string ModesBefore() const;
  std::string ModesAfter() const;

 private:
  std::string Tmux(const std::string& arguments) const;
  std::string File(const char* name) const;

  std::filesystem::path files_;
  std::string socket_;
};

}  // namespace mirrox::testing
