#pragma once
// A track side as the PC's floppy controller lays it down in MFM (the IBM
// System/34 layout): index mark, then per sector an ID field and a data
// field, each behind three A1h sync bytes with a missing clock and closed by
// a CRC-CCITT; gaps of 4Eh between. Cells are packed least significant bit
// first, two per data bit (clock, data), as HFE files keep them.
// Bytes in, bytes out: no files here.

#include <cstdint>
#include <span>
#include <vector>

#include "host/base/result.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::mfm {

// The room and spacing of a track side: its length in data bytes at the
// drive's rate and speed, and the gap after each data field.
struct Spacing {
  uint32_t trackBytes;
  uint8_t gapAfterData;
};

// The cells of one side, 2 * trackBytes bytes; an unformatted side (no track)
// has no flux changes at all. A sector with bad data gets a wrong data CRC, a
// deleted one a deleted-data mark, an unavailable one is left out. Fails when
// the sectors do not fit even with the gap shortened.
Result<std::vector<uint8_t>> EncodeTrack(const disk::Track* track, const Spacing& spacing);

// The sectors found on one side in the order they pass the head: an ID whose
// CRC is wrong is passed over, an ID without a data field is unavailable, a
// data field whose CRC is wrong is bad data.
disk::Track DecodeTrack(std::span<const uint8_t> cells, uint8_t cylinder, uint8_t head,
                        platform::Recording recording);

}  // namespace mirrox::host::mfm
