// Any bytes as an ImageDisk file: parsing never crashes and names what is
// wrong, a file that parses writes back as the same diskette, and mounted it
// answers every track side it records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_archive.h"
#include "host/archives/imagedisk.h"

namespace imagedisk = mirrox::host::imagedisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mirrox::host::Result<mirrox::host::disk::Image> parsed = imagedisk::Parse({data, size});
  if (!parsed) {
    if (parsed.Reason().empty()) std::abort();
    return 0;
  }
  const mirrox::host::Result<mirrox::host::disk::Image> again =
      imagedisk::Parse(*imagedisk::Serialise(*parsed));
  if (!again || !(*again == *parsed)) std::abort();

  mirrox::fuzz::MountAndReadEveryTrack(data, size, "imd", 4, *parsed);
  return 0;
}
