#pragma once
// Diskettes for the simulated flux board: a raw image's (or ImageDisk
// file's) sectors laid out by the codec's encoder as a PC's controller
// formats them, each side turned by a random angle against the index, with
// chosen damage; and what a drive of the simulator holds, decoded back into
// a raw image.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/model/diskette_image.h"
#include "platform/formats.h"
#include "support/board_simulator.h"

namespace mirrox::testing {

struct SimDamage {
  enum Kind : uint8_t { kMissing, kBadCrc, kDeleted, kWeak };
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 1;
  Kind kind = kMissing;
};

// How the diskette was recorded: in a drive of `driveType` (its speed, its
// steps per cylinder, which the drive that reads it must share), at the
// board's sample clock.
struct Recorded {
  uint8_t driveType = platform::k1440;
  uint32_t sampleHz = 72'000'000;
  uint32_t seed = 1;
  std::vector<SimDamage> damage;
};

// Recorded in a drive of that type, undamaged.
Recorded RecordedIn(uint8_t drive_type);

// The drive of that type as the simulator holds it.
SimDrive DriveOfType(uint8_t drive_type);

SimDiskette DisketteOfImage(std::span<const uint8_t> raw, const platform::DisketteFormat& format,
                            const Recorded& recorded);
SimDiskette DisketteOfImageDisk(const host::disk::Image& image, const Recorded& recorded);

// A drive's diskette as a raw image of `format`, each side decoded from its
// flux; `problems` lists the sectors that did not read back whole.
std::vector<uint8_t> ImageOfDrive(const BoardSimulator& board, uint8_t unit,
                                  const platform::DisketteFormat& format, uint8_t drive_type,
                                  std::vector<std::string>* problems = nullptr);

// One side as the drive holds it, decoded.
host::disk::Track SideOfDrive(const BoardSimulator& board, uint8_t unit,
                              const platform::DisketteFormat& format, uint8_t drive_type,
                              uint8_t cylinder, uint8_t head);

}  // namespace mirrox::testing
