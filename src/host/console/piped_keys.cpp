/*
 * Single bytes read from a descriptor become key words; apart from the four control keys, a byte
 * passes through with scan code 0.
 */
#include "host/console/piped_keys.h"

#include <unistd.h>

#include <cerrno>

namespace mirrox::host {

platform::KeyWord KeyWordOf(unsigned char byte) {
  switch (byte) {
    case 13:
      return 0x1C0D;
    case 27:
      return 0x011B;
    case 8:
      return 0x0E08;
    case 9:
      return 0x0F09;
    default:
      return byte;
  }
}

std::optional<platform::KeyWord> PipedKeys::Wait() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return KeyWordOf(byte);
    if (n < 0 && errno == EINTR) {
      if (onInterrupt) onInterrupt();
      continue;
    }
    // End of input and a real read error look the same to the caller.
    return std::nullopt;
  }
}

}  // namespace mirrox::host
