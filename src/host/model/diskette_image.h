#pragma once
// The diskette as every container and drive of the host sees it, owned by
// none of them: track sides with their recording, and on each the sectors as
// their ID fields name them, with their data and what became of them. The
// containers (ImageDisk, TeleDisk, HFE, flux images) read into it and write
// from it; each keeps its own encodings (modes, rates, timing) to itself.
// A track side can also be kept as it passed the head: a stream of flux
// changes over one or more revolutions, which the flux decoder turns into
// sectors.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/medium.h"

namespace mirrox::host::disk {

// One state for every sector, shared with the program's rescue.
using SectorState = platform::SectorOutcome;
using platform::Recording;

// Whether a sector's data is behind a deleted-data mark, or failed its CRC.
constexpr bool DeletedMark(SectorState state) {
  return state == SectorState::kDeleted || state == SectorState::kDeletedBadData;
}
constexpr bool BadCrc(SectorState state) {
  return state == SectorState::kBadData || state == SectorState::kDeletedBadData;
}
// Whether the sector has data at all.
constexpr bool HasData(SectorState state) {
  return state != SectorState::kNotFound && state != SectorState::kNotRead;
}

// A sector's address field: cylinder, head, record number and size code
// (128 << sizeCode bytes).
struct IdField {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t record = 0;
  uint8_t sizeCode = 2;
  bool operator==(const IdField&) const = default;
};

constexpr uint8_t kSizeCode512 = 2;
constexpr size_t BytesOfSizeCode(uint8_t size_code) {
  return size_t{128} << size_code;
}

struct Sector {
  IdField id;
  SectorState state = SectorState::kGood;
  std::vector<uint8_t> data;  // 128 << id.sizeCode bytes; empty when it has none
  // Which revolution or reading gave the data, from 1; 0 where there was one only.
  uint16_t reading = 0;
  bool operator==(const Sector&) const = default;
};

// A track side as the head saw it: the intervals between flux changes in
// ticks of the sample clock, and where the index passed, in ticks from the
// stream's start. One revolution lies between two index times.
struct FluxStream {
  uint32_t sampleHz = 0;
  std::vector<uint32_t> intervals;
  std::vector<uint64_t> indexTicks;
  bool operator==(const FluxStream&) const = default;
};

struct Track {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  // The rate and modulation it is recorded in, and the speed of its drive
  // (0 where the container does not say).
  Recording recording{};
  std::vector<Sector> sectors;  // in the order they pass the head
  bool operator==(const Track&) const = default;
};

struct Image {
  std::string comment;  // the container's own text about the diskette
  std::vector<Track> tracks;
  // What its reader found wrong and read past, a line each.
  std::vector<std::string> warnings;
  bool operator==(const Image&) const = default;
};

// The track side of the image; null where it has none.
const Track* FindTrack(const Image& image, uint8_t cylinder, uint8_t head);
Track* FindTrack(Image& image, uint8_t cylinder, uint8_t head);
// Cylinders (the highest one's number plus 1) and sides the image holds.
uint8_t CylindersOf(const Image& image);
uint8_t HeadsOf(const Image& image);
// The most sectors any track side holds.
size_t MostSectorsOf(const Image& image);

// The sector a controller finds by its whole ID; null where it has no data.
Sector* FindSector(Track& track, const IdField& id);
const Sector* FindSector(const Track& track, const IdField& id);

// What a controller reading at one sector size keeps of a side's sectors:
// the 512-byte ones where the side has any, else those of the first sector's
// size, and the IDs without data at that size; of sectors with one ID the
// first. For containers that keep one size a track.
void KeepOneSize(Track& track);

}  // namespace mirrox::host::disk
