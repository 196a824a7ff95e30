#pragma once
// HFE files for tests, made without the program's own MFM code: a writer of
// IBM MFM tracks that can also leave a data field out or spoil a CRC, and the
// padding of a file's track table that floptool needs for 40-track files.

#include <cstdint>
#include <span>
#include <vector>

namespace mirrox::testing::hfe {

struct MfmSector {
  uint8_t cylinder = 0, head = 0, id = 1, sizeCode = 2;
  std::vector<uint8_t> data;
  bool idCrcGood = true;
  bool hasData = true;
  uint8_t mark = 0xFB;  // F8h: deleted data
  bool dataCrcGood = true;
};

struct HfeDisk {
  uint16_t kbps = 250, rpm = 300;
  uint8_t gap = 0x50;
  uint8_t sides = 2;
  // sides[cylinder * sides + head]
  std::vector<std::vector<MfmSector>> tracks;
};

// A raw image's sectors as the disk's tracks, numbered from 1.
HfeDisk DiskOf(std::span<const uint8_t> raw, uint8_t heads, uint8_t sectors_per_track,
               uint16_t kbps, uint16_t rpm, uint8_t gap);
std::vector<uint8_t> HfeOf(const HfeDisk& disk);

// The file with its track table run on to `tracks` entries, blank tracks.
std::vector<uint8_t> PaddedTracks(std::vector<uint8_t> hfe, uint8_t tracks);

}  // namespace mirrox::testing::hfe
