#pragma once
// ImageDisk files for tests: a raw image's sectors as ImageDisk tracks, with
// damage set where a test wants it, and files written from bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/model/diskette_image.h"
#include "platform/medium.h"

namespace mirrox::testing {

// Tracks in cylinder, head order with sectors numbered from 1, all good.
host::disk::Image ImageDiskOf(std::span<const uint8_t> raw, uint8_t heads,
                              uint8_t sectors_per_track,
                              platform::Recording recording = {250, true});
host::disk::Sector& SectorOf(host::disk::Image& image, uint8_t cylinder, uint8_t head, uint8_t id);

// Damage a good archive the way old diskettes have it: a sector unavailable
// (its data cleared), bad data with one bit flipped, deleted, deleted and bad.
struct Damage {
  uint8_t cylinder, head, id;
  host::disk::SectorState state;
};
host::disk::Image Damaged(host::disk::Image image, std::span<const Damage> damage);
// The file of an ImageDisk diskette.
std::vector<uint8_t> ImageDiskBytes(const host::disk::Image& image);

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

}  // namespace mirrox::testing
