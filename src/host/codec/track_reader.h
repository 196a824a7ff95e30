#pragma once
// A track side's sectors from its flux, as a drive's controller would read
// them, and better: from wherever the head is (a revolution and a sector's
// length need no index), from every revolution of a capture, each sector
// from the first revolution that reads it whole, and where none does, the
// bytes most revolutions agree on.

#include <cstdint>

#include "host/codec/cells.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::codec {

struct ReadOptions {
  disk::Recording recording;  // rate and modulation, and the speed of the drive it was made in
  uint16_t driveRpm = 0;      // the drive that read the flux; 0: the recording's own speed
  // A rescue's read: a sector no revolution reads whole gets a second pass
  // with the steadier PLL setting before it is given up.
  bool rescue = false;
};

// The sectors of the stream in the order they pass the head (from the index
// where the stream has one), each with its ID and state; `reading` is the
// revolution that gave it, from 1, counted from the stream's start with a
// new one at each index, where the stream holds two revolutions or more. An
// ID seen without data is a sector not found. No IBM address marks at all
// (or no rate, no sample clock): no sectors.
disk::Track ReadTrack(const disk::FluxStream& stream, uint8_t cylinder, uint8_t head,
                      const ReadOptions& options);

// The sectors of one revolution of cells that begins at the index, taken as
// a ring, so that a sector across the index is read whole; in the order of
// the cells.
disk::Track DecodeCells(const Cells& revolution, uint8_t cylinder, uint8_t head,
                        disk::Recording recording);

}  // namespace mirrox::host::codec
