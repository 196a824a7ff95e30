// Any bytes as a track side's flux: the reader never fails, and what it gives
// is a side as a controller could give it: each ID once, a sector with data
// of the size its ID names, no data where there is none, a reading within the
// stream's revolutions. The bytes read as cells go through the decoder too.
//
// The first byte picks the recording, the sample clock, the index times and
// a rescue's read; then each byte is an interval of 1/32 cell, 255 and two
// more bytes one of that many whole cells.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "host/codec/ibm_decoder.h"
#include "host/codec/track_reader.h"

namespace codec = mirrox::host::codec;
namespace disk = mirrox::host::disk;

namespace {

constexpr uint16_t kRates[] = {250, 300, 500, 1000};
constexpr uint32_t kClocks[] = {24'000'000, 40'000'000, 72'000'000, 1'000'000'000};
constexpr uint8_t kLongInterval = 255;
constexpr double kStepsPerCell = 32;

void CheckSectors(const std::vector<disk::Sector>& sectors, size_t revolutions) {
  std::set<std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>> ids;
  for (const disk::Sector& sector : sectors) {
    const disk::IdField& id = sector.id;
    if (!ids.insert({id.cylinder, id.head, id.record, id.sizeCode}).second) std::abort();
    if (disk::HasData(sector.state) != !sector.data.empty()) std::abort();
    if (disk::HasData(sector.state) &&
        (id.sizeCode > 6 || sector.data.size() != disk::BytesOfSizeCode(id.sizeCode))) {
      std::abort();
    }
    if (sector.reading > revolutions) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  const disk::Recording recording{kRates[choice & 3], (choice & 4) == 0, 300};
  const codec::ReadOptions options{recording, 300, (choice & 8) != 0};
  const size_t indexes = choice >> 4 & 3;
  disk::FluxStream stream{kClocks[choice >> 6 & 3], {}, {}};
  const double cell_ticks = codec::TicksOf(codec::CellNs(recording, 300), stream.sampleHz);
  uint64_t ticks = 0;
  for (size_t at = 1; at < size; ++at) {
    double cells = data[at] / kStepsPerCell;
    if (data[at] == kLongInterval && at + 2 < size) {
      cells = data[at + 1] | data[at + 2] << 8;
      at += 2;
    }
    stream.intervals.push_back(static_cast<uint32_t>(cells * cell_ticks));
    ticks += stream.intervals.back();
  }
  for (size_t index = 0; index < indexes; ++index) {
    stream.indexTicks.push_back(ticks * index / indexes);
  }
  const disk::Track track = codec::ReadTrack(stream, 1, 0, options);
  CheckSectors(track.sectors, indexes + 1);

  // The same bytes as cells, of both modulations.
  const codec::Cells cells = codec::CellsOfLsbFirst({data + 1, size - 1});
  for (const bool mfm : {true, false}) {
    const disk::Track side = codec::DecodeCells(cells, 1, 0, {500, mfm, 300});
    CheckSectors(side.sectors, 0);
    for (const codec::FoundSector& found : codec::FindSectors(cells, mfm)) {
      if (found.idCell >= found.endCell || found.endCell > cells.count) std::abort();
    }
  }
  return 0;
}
