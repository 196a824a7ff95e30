#pragma once
// The recording a capture of flux was made in, where the file that holds it
// does not say: a data separator locks onto the shortest intervals, which in
// MFM are two cells long (and the commonest), so the recording whose two
// cells lie nearest them, as the drive that read the flux turns, is the one
// to decode by first.

#include <cstdint>
#include <span>
#include <vector>

#include "host/model/diskette_image.h"

namespace mirrox::host::codec {

// The candidates in the order a decoder tries them: nearest the stream's short
// intervals first; of two that lie as near, one made at the reading drive's
// speed before one made at another. A stream too sparse to judge keeps their
// order.
std::vector<disk::Recording> NearestRecordings(const disk::FluxStream& stream, uint16_t drive_rpm,
                                               std::span<const disk::Recording> candidates);

}  // namespace mirrox::host::codec
