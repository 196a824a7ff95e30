// Any host command line (the input split at NUL bytes into arguments) gives
// options or one line that says what is wrong; a command tail never passes
// what DOS can hold, and nothing is touched on the way. The advice on its
// words, as a DOS command line, names one of them or nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run/host_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  const std::string advice = mirrox::host::FileNamesAdvice(arguments);
  if (!advice.empty() &&
      advice.find(" is a file, not a drive: say --drive A=") == std::string::npos) {
    std::abort();
  }
  const mirrox::host::Result<mirrox::host::HostOptions> result =
      mirrox::host::ParseHostOptions(arguments);
  if (!result) {
    if (result.Reason().empty()) std::abort();
    return 0;
  }
  const mirrox::host::HostOptions& options = *result;
  if (options.commandTail.size() > 127 || options.heapBytes > 640 * 1024) std::abort();
  for (const auto& [letter, stack] : options.drives) {
    if (letter < 'A' || letter > 'Z' || options.fixed.count(letter)) std::abort();
    for (const std::string& path : stack.images) {
      if (path.empty()) std::abort();
    }
  }
  return 0;
}
