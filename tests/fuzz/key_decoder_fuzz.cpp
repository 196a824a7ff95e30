// Any byte stream from a terminal decodes to keys: every step takes at least
// one byte once nothing more is coming, and never more bytes than there are.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/console/key_decoder.h"

namespace {
std::string Xterm(const char* name) {
  const std::string_view capability = name;
  if (capability == "kf1") return "\x1bOP";
  if (capability == "kf18") return "\x1b[17;2~";
  if (capability == "khome") return "\x1bOH";
  if (capability == "kcbt") return "\x1b[Z";
  return "";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const mirrox::host::KeyDecoder decoder(mirrox::host::TerminfoKeys(Xterm, false));
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    const auto arriving = decoder.First(bytes, false);
    const auto decided = decoder.First(bytes, true);
    if (arriving.length > bytes.size() || decided.length == 0 || decided.length > bytes.size()) {
      std::abort();
    }
    if (arriving.length != 0 && arriving.length != decided.length) std::abort();
    bytes.remove_prefix(decided.length);
  }
  return 0;
}
