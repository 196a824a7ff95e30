// Any bytes as a TeleDisk file, of either flavour: parsing never crashes and
// names what is wrong, the expansion stays bounded, and a file that parses,
// mounted, answers every track side it records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_archive.h"
#include "host/archives/teledisk.h"

namespace imagedisk = mirrox::host::imagedisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mirrox::host::Result<mirrox::host::disk::Image> parsed =
      mirrox::host::teledisk::Parse({data, size});
  if (!parsed) {
    if (parsed.Reason().empty()) std::abort();
    return 0;
  }
  mirrox::fuzz::MountAndReadEveryTrack(data, size, "td0", 2, *parsed,
                                       [](mirrox::host::ArchiveMedium& medium) {
                                         if (!medium.WriteProtected()) std::abort();
                                       });
  return 0;
}
