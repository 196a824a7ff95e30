/*
 * Cuts a raw sector image into ImageDisk tracks, spoils chosen sectors, and moves bytes to and
 * from files. ImageDiskOf yields a good image and Damaged changes its own copy of one, finding
 * each sector through SectorOf. The two byte helpers know nothing of the format.
 */
#include "support/imagedisk_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace mirrox::testing {

using host::imagedisk::Image;
using host::imagedisk::Sector;
using host::imagedisk::Track;

Image ImageDiskOf(std::span<const uint8_t> raw, uint8_t heads, uint8_t sectors_per_track,
                  uint8_t mode) {
  Image image{"IMD 1.18: 01/01/1990 00:00:00\r\n", {}};
  const size_t track_bytes = size_t{sectors_per_track} * 512;
  // Counts track sides, not cylinders: with two heads, side 5 is cylinder 2, head 1. A tail
  // shorter than a whole side is left out.
  for (size_t side = 0; (side + 1) * track_bytes <= raw.size(); ++side) {
    const auto cylinder = static_cast<uint8_t>(side / heads);
    const auto head = static_cast<uint8_t>(side % heads);
    Track track{mode, cylinder, head, 2, {}};
    for (uint8_t s = 0; s < sectors_per_track; ++s) {
      const auto* data = raw.data() + side * track_bytes + size_t{s} * 512;
      track.sectors.push_back({cylinder, head, static_cast<uint8_t>(s + 1),
                               host::imagedisk::SectorState::kNormal,
                               std::vector<uint8_t>(data, data + 512)});
    }
    image.tracks.push_back(std::move(track));
  }
  return image;
}

Sector& SectorOf(Image& image, uint8_t cylinder, uint8_t head, uint8_t id) {
  for (Track& track : image.tracks) {
    for (Sector& sector : track.sectors) {
      if (track.cylinder == cylinder && track.head == head && sector.id == id) return sector;
    }
  }
  // A sector that isn't there ends the test program, so the reference returned is good until the
  // image's vectors change.
  std::abort();
}

Image Damaged(Image image, std::span<const Damage> damage) {
  using host::imagedisk::SectorState;
  for (const Damage& d : damage) {
    Sector& sector = SectorOf(image, d.cylinder, d.head, d.id);
    sector.state = d.state;
    if (d.state == SectorState::kUnavailable) sector.data.clear();
    // A CRC error is most often one bit the medium lost.
    if (d.state == SectorState::kError || d.state == SectorState::kDeletedError) {
      // Needs at least 101 bytes of data. A second error on the same sector would flip the bit
      // back.
      sector.data[100] ^= 0x08;
    }
  }
  return image;
}

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

}  // namespace mirrox::testing
