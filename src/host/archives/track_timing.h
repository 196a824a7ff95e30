#pragma once
// How the formats that keep a diskette as cells or flux (HFE, SCP, MFI) time
// its tracks when they write it: the format row of its shape, and the drive
// it turns in, with that drive's rate, speed and gap.

#include <cstdint>

#include "host/model/diskette_image.h"
#include "platform/formats.h"

namespace mirrox::host::archives {

struct TrackTiming {
  const platform::DisketteFormat* format;  // the row of the diskette's cylinders and sectors
  uint8_t driveType;                       // the drive it is written as turning in
  uint16_t kbps;
  uint16_t rpm;
  uint8_t gapAfterData;

  disk::Recording Recording() const { return {kbps, true, rpm}; }
  // The data bytes one turn of a side holds.
  uint32_t TrackBytes() const { return platform::TrackBytesAt(kbps, rpm); }
};

// The format of the image's cylinders and sectors (else of its tracks'
// recording), in the drive where the drive holds a double-density format; a
// high-density one turns as in its own drive.
TrackTiming TimingIn(const disk::Image& image, uint8_t drive_type);

}  // namespace mirrox::host::archives
