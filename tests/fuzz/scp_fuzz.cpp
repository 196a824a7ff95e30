// Any bytes as an SCP flux image: reading never crashes and names what is
// wrong, the check before a run refuses what the whole read refuses; a file
// that reads writes back as SCP and reads again with every sector that had
// its data, and mounted it answers every track side it records.

#include <cstddef>
#include <cstdint>

#include "fuzz_flux.h"
#include "host/archives/scp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirrox::fuzz::FuzzFluxImage(data, size, mirrox::host::scp::Read, mirrox::host::scp::Write, "scp");
  return 0;
}
