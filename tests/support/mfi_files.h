#pragma once
// MAME's floppy image (MFI) for tests, as its own source lays it out: a
// header (signature, cylinders, heads, form factor, variant), then per track
// side its offset, its zlib-compressed and uncompressed sizes and its write
// splice; each side a run of 32-bit cells, the low 28 bits the distance from
// the cell before in 1/200,000,000 of a revolution from the index, the top
// four the cell's kind (a flux change, 0). The simulated board's diskettes
// go out as MFI for floptool to read, and floptool's MFI come in as flux.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "host/model/diskette_image.h"
#include "support/board_simulator.h"

namespace mirrox::testing {

struct MfiHeader {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t formFactor = 0;  // four characters, "35  " or "525 "
  uint32_t variant = 0;     // four characters, "DSHD" and so on
};

struct MfiDisk {
  MfiHeader header;
  // Each side's flux changes, in units of 1/200,000,000 of a revolution.
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint32_t>> sides;
  // The sides with cells of another kind: stretches without flux.
  std::set<std::pair<uint8_t, uint8_t>> partial;
};

inline constexpr uint32_t kMfiTurn = 200'000'000;

// The diskette's sides at physical tracks 0 .. cylinders-1, turning once in
// `revolution_ticks` of the sample clock, each from its own start, as a
// controller lays a side out from the index (floptool reads a side from the
// index on and does not take a sector across it).
MfiDisk MfiOfDiskette(const SimDiskette& diskette, MfiHeader header, uint64_t revolution_ticks);
std::vector<uint8_t> MfiBytes(const MfiDisk& disk);
// A file as floptool writes it; empty sides where it is not one.
MfiDisk ParseMfi(std::span<const uint8_t> bytes);
// A side's flux as a board would give it: `revolutions` from the index.
host::disk::FluxStream FluxOfMfiSide(const std::vector<uint32_t>& changes, uint32_t sample_hz,
                                     uint64_t revolution_ticks, int revolutions);

}  // namespace mirrox::testing
