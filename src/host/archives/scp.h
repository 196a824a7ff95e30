#pragma once
// SuperCard Pro flux images (.scp, layouts 1.x to 2.x), what KryoFlux,
// SuperCard Pro and Greaseweazle users keep their captures in: a 16-byte
// header (signature, version, disk type, revolutions a track, first and last
// track, flags, cell width, heads, resolution, checksum), a table of 168
// track offsets (track = cylinder x 2 + head), and per track a "TRK" header
// giving each revolution's time from index to index, its cell count and
// where its cells lie, then the cells: big-endian 16-bit intervals between
// flux changes, in units of 25 ns times the resolution plus one, 0 adding
// 65,536 to the next. Read a track side at a time from the file; written
// with two revolutions a side, each from the index.

#include <cstdint>
#include <string_view>

#include "host/archives/flux_image.h"
#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "host/files/byte_source.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::scp {

constexpr std::string_view kSignature = "SCP";

// A revolution of more cells, or a track of more revolutions, is refused
// before anything is read for it.
constexpr uint32_t kMostRevolutions = 32;
constexpr uint32_t kMostCellsPerRevolution = 2'000'000;

// Each side's sectors; a wrong checksum is a warning of the image.
Result<disk::Image> Read(const ByteSource& file, const flux_image::FluxReading& how);
// As a drive of `drive_type` writes the diskette.
Result<> Write(const disk::Image& image, uint8_t drive_type, const ByteSink& out);
Result<> CanHold(const disk::Track& track);

}  // namespace mirrox::host::scp
