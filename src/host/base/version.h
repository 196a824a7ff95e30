#pragma once
// The program's name and version as --version prints it ("mirrox 2.00\n"),
// and as archives written by the run name their maker.

namespace mirrox::host {

extern const char* const kHostVersion;
// The version alone: "2.00".
extern const char* const kProgramVersion;

}  // namespace mirrox::host
