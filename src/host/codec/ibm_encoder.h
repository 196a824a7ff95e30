#pragma once
// Track sides as the PC's floppy controller lays them out, from the index:
// gap 4a, the index mark behind its sync, gap 1, then per sector the ID
// field behind its sync, gap 2, the data field behind its sync, gap 3; gap 4b
// to the end of the revolution. Then the cells as flux changes in time, as a
// flux board or a flux image takes them.

#include <cstddef>
#include <cstdint>

#include "host/base/result.h"
#include "host/codec/cells.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::codec {

// The room and spacing a drive and format give a track side: one revolution
// in bytes of 16 cells (in FM half the bytes of MFM at the same rate), and
// the gap after each data field.
struct Layout {
  uint32_t trackBytes = 0;
  uint8_t gap3 = 0;
};

// The cells of one revolution, MFM or FM as the track's recording says. A
// sector with bad data gets a wrong data CRC, a deleted one the deleted-data
// mark, one without data (not found, not read) is left out; data is written
// in the size its ID names. A crowded track takes a shorter gap 3, as a
// format of more sectors would. Fails when a size code is beyond 8192 bytes
// or the sectors do not fit even so.
Result<Cells> EncodeCells(const disk::Track& track, const Layout& layout);

struct FluxTiming {
  uint32_t sampleHz = 0;
  double cellNs = 0;  // as the drive writing the cells turns (CellNs)
  // MFM's write precompensation: a change with a neighbour two cells before
  // it and none two cells after is written this much earlier, and the other
  // way round later, against the shift the crowding gives it.
  double precompNs = 0;
};

// One revolution of cells as flux from the index: each change at its cell's
// centre, in ticks of the sample clock; the index times are 0 and the
// revolution's end.
disk::FluxStream FluxOfCells(const Cells& revolution, const FluxTiming& timing);

// A stream of `count` revolutions of one revolution's stream, one after the
// other, with an index time between each.
disk::FluxStream Revolutions(const disk::FluxStream& revolution, size_t count);

}  // namespace mirrox::host::codec
