/*
 * Both loops go on only after EINTR, clearing the stream's error flag first; any other error ends
 * them.
 */
#include "host/console/stream_output.h"

#include <cerrno>

namespace mirrox::host {

bool PutAll(std::FILE* out, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // A short write counts, so the next round starts after it.
    done += std::fwrite(bytes.data() + done, 1, bytes.size() - done, out);
    if (done == bytes.size()) break;
    if (errno != EINTR) return false;
    std::clearerr(out);
  }
  return true;
}

bool FlushAll(std::FILE* out) {
  while (std::fflush(out) != 0) {
    if (errno != EINTR) return false;
    std::clearerr(out);
  }
  return true;
}

}  // namespace mirrox::host
