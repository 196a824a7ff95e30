/*
 * Collects the process's environment and arguments for RunHost and returns its exit code.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run/host_run.h"

extern char** environ;

int main(int argc, char** argv) {
  mirrox::host::HostIo io;
  for (char** entry = environ; entry && *entry; ++entry) io.environment.emplace_back(*entry);
  // An empty TMPDIR counts as unset.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) io.temporaryDirectory = tmpdir;
  return mirrox::host::RunHost(std::vector<std::string>(argv + 1, argv + argc), io);
}
