#pragma once
// Diskettes for the flux image tests: a format's shape as a drive records
// it (rate, speed, the layout of a side), noise tracks on chosen cylinders
// or a raw image's sectors as tracks, and what differs between two images.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "host/codec/ibm_encoder.h"
#include "host/model/diskette_image.h"
#include "platform/formats.h"

namespace mirrox::testing::flux_sides {

namespace disk = host::disk;
namespace codec = host::codec;

struct Shape {
  const platform::DisketteFormat* format;
  uint8_t driveType;
  disk::Recording recording;
  codec::Layout layout;
};

// The format as a drive of `drive_type` records it; as its own drive does.
Shape ShapeIn(const platform::DisketteFormat& format, uint8_t drive_type);
Shape OwnShape(const platform::DisketteFormat& format);

// Sides of seeded noise on these cylinders, each head of the format, in
// cylinder, head order.
disk::Image NoiseImage(const Shape& shape, std::initializer_list<unsigned> cylinders);
// A raw image's sectors as the format's tracks, numbered from 1; and back.
disk::Image ImageOfRaw(std::span<const uint8_t> raw, const Shape& shape);
std::vector<uint8_t> RawOf(const disk::Image& image, const platform::DisketteFormat& format);

std::vector<disk::Sector> WithoutReadings(std::vector<disk::Sector> sectors);
// What differs between the sides of two images, their sectors compared
// with the readings left aside; empty where they are the same.
std::string Differences(const disk::Image& got, const disk::Image& want);

}  // namespace mirrox::testing::flux_sides
