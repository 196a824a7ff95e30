#pragma once
// Sectors in bit cells, as the PC's floppy controller finds them: an ID field
// (its mark behind MFM's sync bytes, or FM's mark with its own clock), then
// within gap 2 a data field of the size its ID names, each closed by a
// CRC-CCITT over its mark and bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/codec/cells.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::codec {

// One sector as one pass over the cells met it. Its state: good or deleted
// with its data; bad data (either mark) with the bytes as read; not found
// for an ID with no data field after it; not read where the cells end inside
// its data field.
struct FoundSector {
  disk::Sector sector;
  uint32_t idCell = 0;   // where the ID field's mark begins (in MFM its first sync byte)
  uint32_t endCell = 0;  // just past its data field's CRC, or its ID field's where it has none
  bool operator==(const FoundSector&) const = default;
};

// Every sector whose ID field reads with a good CRC, in the order of the
// cells; an ID whose CRC fails is passed over. `mfm_syncs` are the cells
// where MFM's sync bytes begin where the caller knows them (the PLL finds
// them as it goes); else the cells are searched.
std::vector<FoundSector> FindSectors(const Cells& cells, bool mfm);
std::vector<FoundSector> FindSectors(const Cells& cells, bool mfm,
                                     std::span<const uint32_t> mfm_syncs);

// Where the first ID field that reads begins; none where no ID does.
std::optional<uint32_t> FirstIdCell(const Cells& cells, bool mfm,
                                    std::span<const uint32_t> mfm_syncs);

}  // namespace mirrox::host::codec
