#pragma once
// The host's file calls, each made in one place: a call that a signal
// interrupted is made again (the handler has recorded the signal, and the run
// ends at its next service call), and a transfer goes on until all of it is
// done or the file has ended.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/base/result.h"

namespace mirrox::host {

// Makes the system call again for as long as a signal interrupts it; answers
// what the call answered at last, with errno as it left it.
template <typename Call>
auto Retried(Call call) {
  decltype(call()) result;
  do {
    result = call();
    if constexpr (std::is_pointer_v<decltype(result)>) {
      if (result != nullptr) break;
    } else {
      if (result >= 0) break;
    }
  } while (errno == EINTR);
  return result;
}

// Opens with O_CLOEXEC added; the descriptor or the reason.
Result<int> OpenFile(const std::string& path, int flags, mode_t mode = 0);
// The same for `name` in the directory open as `directory` (AT_FDCWD: the
// working directory).
Result<int> OpenFileAt(int directory, const std::string& name, int flags, mode_t mode = 0);
// Closes once: on Linux the descriptor is gone even when close says EINTR,
// so that is no failure and is never retried.
Result<> CloseFile(int fd);
Result<> SyncFile(int fd);

// Reads at `offset` until `out` is full or the file ends; the bytes read.
Result<size_t> ReadAt(int fd, std::span<uint8_t> out, off_t offset);
// Writes all of `in` at `offset`, or fails.
Result<> WriteAt(int fd, std::span<const uint8_t> in, off_t offset);
// Writes all of `in` at the file position, or fails.
Result<> WriteAll(int fd, std::span<const uint8_t> in);
// The whole file from its start; a file that holds more than `max_bytes` is refused.
Result<std::vector<uint8_t>> ReadWhole(int fd, size_t max_bytes);
// The whole file at `path` as text, the kernel's tables in /proc and /sys
// included (which tell no size); refused beyond `max_bytes`.
Result<std::string> ReadText(const std::string& path, size_t max_bytes);
// The lines of such a table, each as the words its spaces and tabs part.
std::vector<std::vector<std::string_view>> RowsOf(std::string_view text);

}  // namespace mirrox::host
