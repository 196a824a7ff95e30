#include "host/base/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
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

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Refused, the run keeps the limit it was given and fails at the file past it.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace mirrox::host
