#include "host/archives/track_timing.h"

#include <algorithm>

namespace mirrox::host::archives {

TrackTiming TimingIn(const disk::Image& image, uint8_t drive_type) {
  const uint8_t cylinders = std::max(disk::CylindersOf(image), uint8_t{1});
  const auto per_track = static_cast<uint8_t>(std::min<size_t>(disk::MostSectorsOf(image), 255));
  const platform::DisketteFormat* format = nullptr;
  for (const platform::DisketteFormat& row : platform::kDisketteFormats) {
    if (row.tracks == cylinders && row.sectorsPerTrack == per_track) {
      format = &row;
      break;
    }
  }
  if (!format) {
    const uint16_t kbps = image.tracks.empty() ? 0 : image.tracks.front().recording.kbps;
    format = &platform::FormatOfTrack(platform::OwnRateOf({kbps, false}, drive_type), per_track,
                                      static_cast<uint8_t>(cylinders - 1));
  }
  const uint8_t drive = format->HeldBy(drive_type) && platform::DoubleDensity(format->dataRateKbps)
                            ? drive_type
                            : static_cast<uint8_t>(platform::OwnDriveOf(*format).type);
  return {format, drive, platform::DataRateIn(*format, drive), platform::RpmIn(*format, drive),
          format->gapFormat};
}

}  // namespace mirrox::host::archives
