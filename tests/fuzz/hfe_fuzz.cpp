// Any bytes as an HFE file: parsing never crashes and names what is wrong; a
// file that parses writes back as HFE and reads again with every sector that
// had its data, and mounted it answers every track side it records.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/archives/hfe.h"
#include "host/media/archive_medium.h"

namespace imagedisk = mirrox::host::imagedisk;
namespace hfe = mirrox::host::hfe;

namespace {

size_t SectorsWithData(const imagedisk::Image& image) {
  size_t count = 0;
  for (const imagedisk::Track& track : image.tracks) {
    for (const imagedisk::Sector& sector : track.sectors) {
      count += sector.state != imagedisk::SectorState::kUnavailable;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mirrox::host::Result<imagedisk::Image> parsed = hfe::Parse({data, size});
  if (!parsed) {
    if (parsed.Reason().empty()) std::abort();
    return 0;
  }
  // Written at the highest rate, so that every track read fits again.
  const mirrox::host::Result<std::vector<uint8_t>> again = hfe::Serialise(*parsed, {500, 300, 1});
  if (again) {
    const mirrox::host::Result<imagedisk::Image> back = hfe::Parse(*again);
    if (!back || SectorsWithData(*back) != SectorsWithData(*parsed)) std::abort();
  }
  static const std::string path = "/tmp/mirrox-fuzz-" + std::to_string(::getpid()) + ".hfe";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  {
    mirrox::host::ArchiveMedium medium(path, 4, [](const std::string&) { std::abort(); });
    std::vector<uint8_t> buffer(255 * 512);
    for (const imagedisk::Track& track : parsed->tracks) {
      const auto count = static_cast<uint8_t>(track.sectors.size());
      medium.Read(track.cylinder, track.head, 1, count, buffer.data());
      medium.Verify(track.cylinder, track.head, 1, count);
    }
  }
  ::unlink(path.c_str());
  return 0;
}
