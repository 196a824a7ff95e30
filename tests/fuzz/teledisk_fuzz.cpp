// Any bytes as a TeleDisk file, of either flavour: parsing never crashes and
// names what is wrong, the expansion stays bounded, and a file that parses,
// mounted, answers every track side it records.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/archives/teledisk.h"
#include "host/media/archive_medium.h"

namespace imagedisk = mirrox::host::imagedisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mirrox::host::Result<imagedisk::Image> parsed = mirrox::host::teledisk::Parse({data, size});
  if (!parsed) {
    if (parsed.Reason().empty()) std::abort();
    return 0;
  }
  static const std::string path = "/tmp/mirrox-fuzz-" + std::to_string(::getpid()) + ".td0";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  {
    mirrox::host::ArchiveMedium medium(path, 2, [](const std::string&) { std::abort(); });
    if (!medium.WriteProtected()) std::abort();
    std::vector<uint8_t> buffer(255 * 512);
    for (const imagedisk::Track& track : parsed->tracks) {
      const auto count = static_cast<uint8_t>(track.sectors.size());
      const uint8_t first = track.sectors.empty() ? 1 : track.sectors.front().id;
      medium.Read(track.cylinder, track.head, first, count, buffer.data());
      medium.Verify(track.cylinder, track.head, 1, count);
      medium.TrackRecording(track.cylinder, track.head);
    }
  }
  ::unlink(path.c_str());
  return 0;
}
