#pragma once
// Flux image files for tests, made and read from the formats' published
// layouts without the program's own readers and writers: SuperCard Pro
// files (the header, the table of 168 tracks, each track's "TRK" header and
// its big-endian 16-bit cells, 0 adding 65,536) and MAME's MFI files
// (version 2's delta-packed words of a kind and a position in 1/200,000,000
// of a turn, zlib-compressed a side at a time; version 1's runs of one
// magnetisation). Streams go in and come out with their index times.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/model/diskette_image.h"

namespace mirrox::testing::flux_files {

namespace disk = host::disk;

// ---- SuperCard Pro

inline constexpr uint32_t kScpHz = 40'000'000;  // 25 ns ticks

struct ScpFile {
  uint8_t version = 0x22;
  uint8_t diskType = 0x33;
  uint8_t flags = 0x01;  // index-cued
  uint8_t cellWidth = 0;
  uint8_t heads = 0;
  uint8_t resolution = 0;  // ticks of (n + 1) x 25 ns
  // A checksum other than the bytes' own; none: theirs.
  std::optional<uint32_t> checksum;
  // By table entry: each track's revolutions lie between its stream's index
  // times (the flux before the first is left out; the first change after it
  // is timed from it).
  std::map<uint8_t, disk::FluxStream> tracks;
  // The revolutions every track header lists: the most any stream has.
  uint8_t Revolutions() const;
};

std::vector<uint8_t> ScpBytes(const ScpFile& file);
// A file as the layout reads; a failure of the test where it does not.
ScpFile ParseScp(std::span<const uint8_t> bytes);
uint32_t LongAt(std::span<const uint8_t> bytes, size_t at);

// The stream with index times every `revolution_ticks` from its start, as a
// capture that is not index-cued has them.
disk::FluxStream FromItsStart(disk::FluxStream stream, uint64_t revolution_ticks);
// The stream with the index time that ends its last revolution, as a board
// that reads from the index to the index gives it.
disk::FluxStream Closed(disk::FluxStream stream, uint64_t revolution_ticks);

// ---- MAME's MFI

inline constexpr uint32_t kMfiTurn = 200'000'000;

struct MfiFile {
  bool firstVersion = false;  // "MESSFLOPPYIMAGE", runs of one magnetisation
  uint32_t cylinders = 0;     // the top two bits: the track resolution
  uint32_t heads = 0;
  std::string formFactor = "35  ";
  std::string variant = "DSHD";
  // By (cylinder, head) as the table orders them (with a resolution, its
  // finer tracks too, as cylinder x 2^resolution): version 2's words, each
  // its kind in the top four bits and its distance from the last.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> sides;
};

std::vector<uint8_t> MfiBytes(const MfiFile& file);
MfiFile ParseMfi(std::span<const uint8_t> bytes);

// Version 2's words of one revolution from the index, in units of the turn
// (a stream at 200,000,000 ticks a turn); and back, the flux changes of a
// side's words as one revolution.
std::vector<uint32_t> WordsOf(const disk::FluxStream& revolution);
disk::FluxStream RevolutionOfWords(const std::vector<uint32_t>& words, uint32_t sample_hz);

}  // namespace mirrox::testing::flux_files
