#include "support/imagedisk_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/archives/imagedisk.h"

namespace mirrox::testing {

using host::disk::Image;
using host::disk::Sector;
using host::disk::Track;

Image ImageDiskOf(std::span<const uint8_t> raw, uint8_t heads, uint8_t sectors_per_track,
                  platform::Recording recording) {
  Image image{"IMD 1.18: 01/01/1990 00:00:00\r\n", {}, {}};
  const size_t track_bytes = size_t{sectors_per_track} * 512;
  for (size_t side = 0; (side + 1) * track_bytes <= raw.size(); ++side) {
    const auto cylinder = static_cast<uint8_t>(side / heads);
    const auto head = static_cast<uint8_t>(side % heads);
    Track track{cylinder, head, recording, {}};
    for (uint8_t s = 0; s < sectors_per_track; ++s) {
      const auto* data = raw.data() + side * track_bytes + size_t{s} * 512;
      track.sectors.push_back({{cylinder, head, static_cast<uint8_t>(s + 1), 2},
                               host::disk::SectorState::kGood,
                               std::vector<uint8_t>(data, data + 512)});
    }
    image.tracks.push_back(std::move(track));
  }
  return image;
}

Sector& SectorOf(Image& image, uint8_t cylinder, uint8_t head, uint8_t id) {
  for (Track& track : image.tracks) {
    for (Sector& sector : track.sectors) {
      if (track.cylinder == cylinder && track.head == head && sector.id.record == id) {
        return sector;
      }
    }
  }
  std::abort();
}

Image Damaged(Image image, std::span<const Damage> damage) {
  for (const Damage& d : damage) {
    Sector& sector = SectorOf(image, d.cylinder, d.head, d.id);
    sector.state = d.state;
    if (!host::disk::HasData(d.state)) sector.data.clear();
    // A CRC error is most often one bit the medium lost.
    if (host::disk::BadCrc(d.state)) sector.data[100] ^= 0x08;
  }
  return image;
}

std::vector<uint8_t> ImageDiskBytes(const Image& image) {
  host::Result<std::vector<uint8_t>> bytes = host::imagedisk::Serialise(image);
  if (!bytes) std::abort();
  return std::move(*bytes);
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
