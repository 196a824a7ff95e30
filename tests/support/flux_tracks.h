#pragma once
// Flux streams of track sides for tests, as a drive's head would give them:
// the codec's cells of a track, turned from a random angle (or the index) for
// any number of revolutions, at a drive's speed with its error and wow, with
// jitter on every flux change and chosen damage. Seeded: the same options
// give the same stream.

#include <cstdint>
#include <string>
#include <vector>

#include "host/codec/cells.h"
#include "host/codec/ibm_encoder.h"
#include "host/model/diskette_image.h"

namespace mirrox::testing::flux {

namespace disk = host::disk;
namespace codec = host::codec;

enum class Jitter { kNone, kNormal, kUniform };

struct Turning {
  uint32_t sampleHz = 72'000'000;
  uint16_t driveRpm = 0;   // 0: the recording's own speed
  double revolutions = 1;  // how long the stream runs
  bool fromIndex = false;  // else it starts at a random angle
  double speed = 1;        // the drive's speed against its nominal
  double wow = 0;          // the speed's swing either way, a fraction, once a revolution
  Jitter jitter = Jitter::kNone;
  double jitterNs = 0;  // the normal's standard deviation, or the uniform's half width
  uint32_t seed = 1;
};

// Cells that read differently in each revolution: each flux change among
// them moves a whole cell early or late with `odds`, in the revolutions of
// the mask (bit 0: the first, counted as a reader counts them).
struct WeakCells {
  size_t from = 0;
  size_t to = 0;
  double odds = 0;
  uint32_t revolutions = ~0u;
};

// A weak stretch of a sector's data bytes.
struct WeakBits {
  uint8_t record = 1;
  size_t from = 0;
  size_t bytes = 0;
  double odds = 0;
  uint32_t revolutions = ~0u;
};

struct Damage {
  std::vector<uint8_t> missing;  // records left out, ID and data
  std::vector<uint8_t> badCrc;   // records written with a wrong data CRC
  std::vector<uint8_t> noData;   // records whose data field is erased: no flux there
  std::vector<WeakBits> weak;
};

disk::FluxStream FluxOfCells(const codec::Cells& revolution, double cell_ns, const Turning& turning,
                             const std::vector<WeakCells>& weak = {});

// The track encoded in its own recording with `layout`, damaged and turned.
disk::FluxStream FluxOfTrack(const disk::Track& track, const codec::Layout& layout,
                             const Turning& turning, const Damage& damage = {});

// A revolution and one sector's length more, as a reader from wherever the
// head is takes it, in revolutions.
double OneSectorMore(const disk::Track& track, const codec::Layout& layout);

// A track side of `count` sectors of `size_code` numbered from 1, filled
// with seeded noise, recorded so.
disk::Track NoiseTrack(uint8_t cylinder, uint8_t head, uint8_t count, disk::Recording recording,
                       uint8_t size_code = disk::kSizeCode512, uint32_t seed = 1);

// What differs between two sides' sectors, one line each ("sector 3: bad
// data, not good"); empty where they are the same.
std::string Differences(const std::vector<disk::Sector>& got,
                        const std::vector<disk::Sector>& want);

}  // namespace mirrox::testing::flux
