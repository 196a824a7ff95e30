#pragma once
// The flux image fuzzers' steps: any bytes read as the format, through a
// source over them, for the check before a run and whole under a rescue; a file that reads
// written back and read again with every sector that had its data; and,
// mounted, every track side it records answered.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_archive.h"
#include "host/archives/flux_image.h"
#include "host/files/byte_source.h"
#include "platform/formats.h"

namespace mirrox::fuzz {

using FluxReader = host::Result<host::disk::Image> (*)(const host::ByteSource&,
                                                       const host::flux_image::FluxReading&);
using FluxWriter = host::Result<> (*)(const host::disk::Image&, uint8_t, const host::ByteSink&);

// Of every cylinder, or of one.
inline size_t SectorsWithData(const host::disk::Image& image, int cylinder = -1) {
  size_t count = 0;
  for (const host::disk::Track& track : image.tracks) {
    if (cylinder >= 0 && track.cylinder != cylinder) continue;
    for (const host::disk::Sector& sector : track.sectors) {
      count += host::disk::HasData(sector.state);
    }
  }
  return count;
}

inline void FuzzFluxImage(const uint8_t* data, size_t size, FluxReader read, FluxWriter write,
                          const char* extension) {
  const host::SpanSource source({data, size});
  const host::Result<host::disk::Image> checked = read(source, {true, false});
  const host::Result<host::disk::Image> parsed = read(source, {false, true});
  // The check refuses what the whole read refuses.
  if (!parsed) {
    if (parsed.Reason().empty() || checked) std::abort();
    return;
  }
  std::vector<uint8_t> again;
  const host::Result<> written = write(
      *parsed, platform::k2880,
      [&](std::span<const uint8_t> part) { again.insert(again.end(), part.begin(), part.end()); });
  // Sectors without data are left out of what is written: a cylinder 0 of
  // none has no address marks left to tell a PC diskette by.
  if (written && SectorsWithData(*parsed, 0) != 0) {
    const host::SpanSource back_source(again);
    const host::Result<host::disk::Image> back = read(back_source, {false, false});
    if (!back || SectorsWithData(*back) != SectorsWithData(*parsed)) std::abort();
  }
  MountAndReadEveryTrack(data, size, extension, platform::k2880, *parsed);
}

}  // namespace mirrox::fuzz
