#include "host/model/diskette_image.h"

#include <algorithm>
#include <array>
#include <set>

namespace mirrox::host::disk {

namespace {

template <class Found, class Tracks>
Found* TrackIn(Tracks& tracks, uint8_t cylinder, uint8_t head) {
  auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& track) {
    return track.cylinder == cylinder && track.head == head;
  });
  return it == tracks.end() ? nullptr : &*it;
}

template <class Found, class Sectors>
Found* SectorIn(Sectors& sectors, const IdField& id) {
  auto it = std::find_if(sectors.begin(), sectors.end(), [&](const Sector& sector) {
    return sector.id == id && HasData(sector.state);
  });
  return it == sectors.end() ? nullptr : &*it;
}

}  // namespace

const Track* FindTrack(const Image& image, uint8_t cylinder, uint8_t head) {
  return TrackIn<const Track>(image.tracks, cylinder, head);
}

Track* FindTrack(Image& image, uint8_t cylinder, uint8_t head) {
  return TrackIn<Track>(image.tracks, cylinder, head);
}

uint8_t CylindersOf(const Image& image) {
  uint8_t cylinders = 0;
  for (const Track& track : image.tracks) {
    cylinders = std::max(cylinders, static_cast<uint8_t>(track.cylinder + 1));
  }
  return cylinders;
}

uint8_t HeadsOf(const Image& image) {
  uint8_t heads = 0;
  for (const Track& track : image.tracks) {
    heads = std::max(heads, static_cast<uint8_t>(track.head + 1));
  }
  return heads;
}

size_t MostSectorsOf(const Image& image) {
  size_t most = 0;
  for (const Track& track : image.tracks) most = std::max(most, track.sectors.size());
  return most;
}

Sector* FindSector(Track& track, const IdField& id) {
  return SectorIn<Sector>(track.sectors, id);
}

const Sector* FindSector(const Track& track, const IdField& id) {
  return SectorIn<const Sector>(track.sectors, id);
}

void KeepOneSize(Track& track) {
  const auto& all = track.sectors;
  const bool any_512 = std::any_of(all.begin(), all.end(), [](const Sector& s) {
    return s.id.sizeCode == kSizeCode512 && HasData(s.state);
  });
  const uint8_t size = any_512 || all.empty() ? kSizeCode512 : all.front().id.sizeCode;
  std::vector<Sector> kept;
  std::set<std::array<uint8_t, 3>> ids;
  for (Sector& sector : track.sectors) {
    if (sector.id.sizeCode != size && HasData(sector.state)) continue;
    if (!ids.insert({sector.id.cylinder, sector.id.head, sector.id.record}).second) continue;
    // An ID without data is read at the size the controller reads at.
    sector.id.sizeCode = size;
    kept.push_back(std::move(sector));
  }
  track.sectors = std::move(kept);
}

}  // namespace mirrox::host::disk
