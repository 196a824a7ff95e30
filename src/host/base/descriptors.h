#pragma once
// Standard input, output and error, opened on /dev/null where the caller
// closed them, before anything else is opened: otherwise the first file the
// run opens would take descriptor 1 and receive the screen.

namespace mirrox::host {

// False when a closed one could not be opened.
bool OpenClosedStandardDescriptors();

}  // namespace mirrox::host
