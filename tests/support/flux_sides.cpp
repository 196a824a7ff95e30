#include "support/flux_sides.h"

#include <algorithm>

#include "support/flux_tracks.h"

namespace mirrox::testing::flux_sides {

Shape ShapeIn(const platform::DisketteFormat& format, uint8_t drive_type) {
  return {&format,
          drive_type,
          {platform::DataRateIn(format, drive_type), true, platform::RpmIn(format, drive_type)},
          {platform::TrackBytesIn(format, drive_type), format.gapFormat}};
}

Shape OwnShape(const platform::DisketteFormat& format) {
  return ShapeIn(format, platform::OwnDriveOf(format).type);
}

disk::Image NoiseImage(const Shape& shape, std::initializer_list<unsigned> cylinders) {
  disk::Image image;
  for (const unsigned cylinder : cylinders) {
    for (uint8_t head = 0; head < shape.format->heads; ++head) {
      image.tracks.push_back(flux::NoiseTrack(static_cast<uint8_t>(cylinder), head,
                                              shape.format->sectorsPerTrack, shape.recording,
                                              disk::kSizeCode512, cylinder * 2 + head + 1));
    }
  }
  return image;
}

disk::Image ImageOfRaw(std::span<const uint8_t> raw, const Shape& shape) {
  const platform::DisketteFormat& format = *shape.format;
  disk::Image image;
  constexpr size_t kSectorBytes = 512;
  for (size_t side = 0; side < size_t{format.tracks} * format.heads; ++side) {
    disk::Track track{static_cast<uint8_t>(side / format.heads),
                      static_cast<uint8_t>(side % format.heads),
                      shape.recording,
                      {}};
    for (uint8_t record = 1; record <= format.sectorsPerTrack; ++record) {
      const auto first =
          raw.begin() +
          static_cast<std::ptrdiff_t>((side * format.sectorsPerTrack + record - 1u) * kSectorBytes);
      track.sectors.push_back({{track.cylinder, track.head, record, disk::kSizeCode512},
                               disk::SectorState::kGood,
                               {first, first + kSectorBytes},
                               0});
    }
    image.tracks.push_back(std::move(track));
  }
  return image;
}

std::vector<uint8_t> RawOf(const disk::Image& image, const platform::DisketteFormat& format) {
  constexpr size_t kSectorBytes = 512;
  std::vector<uint8_t> raw(format.Bytes());
  for (const disk::Track& track : image.tracks) {
    for (const disk::Sector& sector : track.sectors) {
      const size_t side = size_t{track.cylinder} * format.heads + track.head;
      if (sector.data.size() != kSectorBytes || sector.id.record < 1 ||
          sector.id.record > format.sectorsPerTrack ||
          side >= size_t{format.tracks} * format.heads) {
        continue;
      }
      std::copy(sector.data.begin(), sector.data.end(),
                raw.begin() +
                    static_cast<std::ptrdiff_t>(
                        (side * format.sectorsPerTrack + sector.id.record - 1u) * kSectorBytes));
    }
  }
  return raw;
}

std::vector<disk::Sector> WithoutReadings(std::vector<disk::Sector> sectors) {
  for (disk::Sector& sector : sectors) sector.reading = 0;
  return sectors;
}

std::string Differences(const disk::Image& got, const disk::Image& want) {
  std::string differences;
  for (const disk::Track& track : want.tracks) {
    const std::string side =
        "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head);
    const disk::Track* read = disk::FindTrack(got, track.cylinder, track.head);
    if (!read) {
      differences += side + ": missing\n";
      continue;
    }
    // A capture from anywhere has its sectors from wherever it began.
    auto in_order = [](std::vector<disk::Sector> sectors) {
      std::stable_sort(sectors.begin(), sectors.end(),
                       [](const auto& a, const auto& b) { return a.id.record < b.id.record; });
      return WithoutReadings(std::move(sectors));
    };
    const std::string sectors = flux::Differences(in_order(read->sectors), in_order(track.sectors));
    if (!sectors.empty()) differences += side + ":\n" + sectors;
  }
  for (const disk::Track& track : got.tracks) {
    if (!disk::FindTrack(want, track.cylinder, track.head)) {
      differences += "cylinder " + std::to_string(track.cylinder) + " head " +
                     std::to_string(track.head) + ": extra\n";
    }
  }
  return differences;
}

}  // namespace mirrox::testing::flux_sides
