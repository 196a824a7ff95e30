#pragma once
// TeleDisk files for tests: a small writer of every record the format has
// (comment, track and sector headers, the three data encodings, the flags),
// and an LZSS-Huffman packer that makes advanced-compression files of them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirrox::testing::teledisk {

struct SectorRecord {
  uint8_t cylinder = 0, head = 0, id = 1, sizeCode = 2, flags = 0;
  std::vector<uint8_t> data;  // none for a sector whose flags say it has none
  // 0 raw, 1 one repeated pattern, 2 run-length blocks; 255 whichever fits.
  uint8_t encoding = 255;
};

struct TrackRecord {
  uint8_t cylinder = 0, head = 0;
  bool fm = false;
  std::vector<SectorRecord> sectors;
};

struct File {
  uint8_t rate = 0;  // 0: 250 kbit/s, 1: 300, 2: 500
  uint8_t version = 21;
  bool advanced = false;
  std::string comment;  // none when empty
  std::vector<TrackRecord> tracks;
  // After the last track: nothing, the byte FFh, or a whole track header of
  // FFh bytes as TeleDisk and dsktrans write it (which floptool needs).
  enum class End : uint8_t { kNone, kByte, kRecord } end = End::kRecord;
};

// A raw image's sectors as tracks in cylinder, head order, numbered from 1.
File FileOf(std::span<const uint8_t> raw, uint8_t heads, uint8_t sectors_per_track,
            uint8_t rate = 0);
std::vector<uint8_t> Write(const File& file);
// What follows the header, before any packing.
std::vector<uint8_t> Body(const File& file);

struct Packed {
  std::vector<uint8_t> bytes;
  size_t symbols = 0;  // literals and matches coded
};
Packed Pack(std::span<const uint8_t> plain);

}  // namespace mirrox::testing::teledisk
