// Any bytes as an MFI flux image, of either version: reading never crashes
// and names what is wrong, the check before a run refuses what the whole
// read refuses; a file that reads writes back as MFI and reads again with
// every sector that had its data, and mounted it answers every track side
// it records.

#include <cstddef>
#include <cstdint>

#include "fuzz_flux.h"
#include "host/archives/mfi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirrox::fuzz::FuzzFluxImage(data, size, mirrox::host::mfi::Read, mirrox::host::mfi::Write, "mfi");
  return 0;
}
