#pragma once
// The host entry: host options to an emulated PC, the program run on it.

#include <cstdio>
#include <string>
#include <vector>

namespace mirrox::host {

struct HostIo {
  int keysFd = 0;  // standard input
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::vector<std::string> environment;
  std::string temporaryDirectory = "/tmp";
};

// Runs mirrox with the arguments after the program name; gives the exit code.
int RunHost(std::vector<std::string> arguments, const HostIo& io);

}  // namespace mirrox::host
