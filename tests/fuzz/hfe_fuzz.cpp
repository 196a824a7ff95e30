// Any bytes as an HFE file: parsing never crashes and names what is wrong; a
// file that parses writes back as HFE and reads again with every sector that
// had its data, and mounted it answers every track side it records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_archive.h"
#include "host/archives/hfe.h"

namespace imagedisk = mirrox::host::imagedisk;
namespace hfe = mirrox::host::hfe;

namespace {

size_t SectorsWithData(const mirrox::host::disk::Image& image) {
  size_t count = 0;
  for (const mirrox::host::disk::Track& track : image.tracks) {
    for (const mirrox::host::disk::Sector& sector : track.sectors) {
      count += sector.state != mirrox::host::disk::SectorState::kNotFound;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mirrox::host::Result<mirrox::host::disk::Image> parsed = hfe::Parse({data, size});
  if (!parsed) {
    if (parsed.Reason().empty()) std::abort();
    return 0;
  }
  // Written at the highest rate, so that every track read fits again.
  const mirrox::host::Result<std::vector<uint8_t>> again = hfe::Serialise(*parsed, {500, 300, 1});
  if (again) {
    const mirrox::host::Result<mirrox::host::disk::Image> back = hfe::Parse(*again);
    if (!back || SectorsWithData(*back) != SectorsWithData(*parsed)) std::abort();
  }
  mirrox::fuzz::MountAndReadEveryTrack(data, size, "hfe", 4, *parsed);
  return 0;
}
