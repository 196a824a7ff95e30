#include "host/base/version.h"

namespace mirrox::host {

// MIRROX_VERSION is the project's version, given by the build.
const char* const kHostVersion = "mirrox " MIRROX_VERSION "\n";
const char* const kProgramVersion = MIRROX_VERSION;

}  // namespace mirrox::host
