#pragma once
// ImageDisk files for tests: a raw image's sectors as ImageDisk tracks, with
// damage set where a test wants it, and files written from bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/archives/imagedisk.h"

namespace mirrox::testing {

// Tracks in cylinder, head order with sectors numbered from 1, all normal.
host::imagedisk::Image ImageDiskOf(std::span<const uint8_t> raw, uint8_t heads,
                                   uint8_t sectors_per_track, uint8_t mode = 5);
host::imagedisk::Sector& SectorOf(host::imagedisk::Image& image, uint8_t cylinder, uint8_t head,
                                  uint8_t id);

// Damage a good archive the way old diskettes have it: a sector unavailable
// (its data cleared), bad data with one bit flipped, deleted, deleted and bad.
struct Damage {
  uint8_t cylinder, head, id;
  host::imagedisk::SectorState state;
};
host::imagedisk::Image Damaged(host::imagedisk::Image image, std::span<const Damage> damage);

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

}  // namespace mirrox::testing
