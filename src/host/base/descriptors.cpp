#include "host/base/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mirrox::host {

bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken: this one, as the lower ones are open.
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

}  // namespace mirrox::host
