#pragma once
// Standard input, output and error, opened on /dev/null where the caller
// closed them, before anything else is opened: otherwise the first file the
// run opens would take descriptor 1 and receive the screen.

namespace mirrox::host {

// False when a closed one could not be opened.
bool OpenClosedStandardDescriptors();

// Lifts the soft limit on open files to the hard one: every existing image
// of a /M stack stays open for its lock until the run ends, and a shell's
// usual 1024 would end a run of a thousand targets. Nothing here uses
// select(), so high descriptors are safe.
void RaiseOpenFileLimit();

}  // namespace mirrox::host
