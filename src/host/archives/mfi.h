#pragma once
// MAME's floppy images (.mfi), as MAME's own source lays them out: a 32-byte
// header (signature, cylinders with the track resolution in their top two
// bits, heads, form factor, variant), then per track side 16 bytes (where
// its cells lie, their compressed and uncompressed sizes, the write splice),
// and each side's cells, zlib-compressed: 32-bit words whose top four bits
// are a kind and whose low 28 a position in 1/200,000,000 of a revolution
// from the index. Version 2 ("MAMEFLOPPYIMAGE") gives each position as the
// distance from the word before, of a flux change or the start or end of a
// zone without flux (neutral or damaged); version 1 ("MESSFLOPPYIMAGE"),
// only read, gives runs of one magnetisation and their lengths, a flux
// change where the magnetisation turns. Read a track side at a time from the
// file; written as version 2, one revolution a side.

#include <cstdint>
#include <string_view>

#include "host/archives/flux_image.h"
#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "host/files/byte_source.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::mfi {

constexpr std::string_view kSignature = "MAMEFLOPPYIMAGE";
constexpr std::string_view kFirstSignature = "MESSFLOPPYIMAGE";

// MAME takes no files of more; nor is a side of more cells read.
constexpr uint32_t kMostCylinders = 84;
constexpr uint32_t kMostHeads = 2;
constexpr uint32_t kMostCells = 2'000'000;

// Each side's sectors; a side whose cells cannot be read is a warning of
// the image, and reads as never formatted.
Result<disk::Image> Read(const ByteSource& file, const flux_image::FluxReading& how);
// As a drive of `drive_type` writes the diskette.
Result<> Write(const disk::Image& image, uint8_t drive_type, const ByteSink& out);
Result<> CanHold(const disk::Track& track);

}  // namespace mirrox::host::mfi
