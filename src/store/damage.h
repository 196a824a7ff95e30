#pragma once
// The damage of a rescued diskette, kept beside the track store for the whole
// cycle: one outcome per sector, good unless the record names the sector, so
// that every target of a multi-copy run gets the same merged image and the
// same outcomes. Empty, and never allocated, while nothing is damaged.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/medium.h"
#include "shared/records.h"

namespace mirrox {

using SectorBytes = std::array<uint8_t, 512>;

struct DamagedSector {
  uint16_t index = 0;  // in track, head, sector order from 0
  platform::SectorOutcome outcome = platform::SectorOutcome::kNotFound;
  uint8_t status = 0;    // the BIOS status of its last failed read
  SectorBytes bytes{};   // as kept: read, the winning bad bytes, or the fill
  uint16_t reading = 0;  // the reading that recovered it, from 1; 0 while it is lost
  // Every different set of bad bytes the reads delivered, with how many gave it.
  struct Version {
    SectorBytes bytes;
    uint16_t reads;
  };
  std::vector<Version> versions;
};

struct DamageRecord {
  std::vector<DamagedSector> sectors;  // by index
  uint16_t readings = 0;               // readings of the source merged so far
  // The reading the source's drive holds, from 1; 0 once a diskette that was
  // not taken for one went in.
  uint16_t inDrive = 0;
  // The first track side as the first reading left it: its recovered sectors
  // show that a further reading is of the same diskette (boot sector, the
  // start of the FAT and of the root directory).
  TrackBuffer identity{};
};

// What a sector that was never found holds in a copy, named in the manual.
extern const SectorBytes kNotFoundFill;

// Lost: no reading gave its bytes for certain (bad data or not found).
bool Lost(platform::SectorOutcome outcome);
uint16_t SectorIndex(const DiskGeometry& geometry, uint8_t track, uint8_t head, uint8_t sector);
const DamagedSector* FindDamage(const DamageRecord& record, uint16_t index);
bool SideDamaged(const DamageRecord& record, const DiskGeometry& geometry, uint8_t track,
                 uint8_t head);
// Merges one read of a sector, made by the reading after the `readings`
// merged so far: a good read (or a deleted one) always wins, and the sector
// remembers that reading; of bad bytes, the ones two reads agree on win,
// otherwise the latest.
void KeepRead(DamageRecord& record, uint16_t index, platform::SectorOutcome outcome, uint8_t status,
              const uint8_t* bytes);
// The kept bytes of the side's damaged sectors over its stored image.
void OverlayDamage(const DamageRecord& record, const DiskGeometry& geometry, uint8_t track,
                   uint8_t head, uint8_t* image);
uint16_t SectorsLost(const DamageRecord& record);
// The reading whose bytes a sector holds: a sector the record does not name
// was read good by the first.
uint16_t ReadingOf(const DamagedSector* sector);

}  // namespace mirrox
