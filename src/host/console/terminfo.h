#pragma once
// The terminfo entry of the terminal a run has, read once through ncurses'
// tinfo library without taking over the screen.

#include <string>

namespace mirrox::host {

class Terminfo {
 public:
  // The entry for $TERM, set up for the terminal on `fd`; nullptr when the
  // database has none. Only the first call in a process sets it up.
  static const Terminfo* Load(int fd);

  // A string capability; empty where the terminal has none.
  std::string String(const char* name) const;
  // A string capability with its one parameter applied.
  std::string WithParameter(const char* name, int value) const;
  // A number capability; -1 where the terminal has none.
  int Number(const char* name) const;
};

}  // namespace mirrox::host
