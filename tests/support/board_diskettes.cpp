#include "support/board_diskettes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "host/codec/cells.h"
#include "host/codec/ibm_decoder.h"
#include "host/codec/ibm_encoder.h"
#include "host/codec/ibm_layout.h"
#include "host/codec/track_reader.h"

namespace mirrox::testing {

namespace {

namespace codec = host::codec;
namespace disk = host::disk;
using platform::kSectorBytes;

// A weak stretch lies inside its sector's data field, clear of its ends.
constexpr size_t kWeakFromByte = 100;
constexpr size_t kWeakBytes = 40;
constexpr double kNsPerSecond = 1e9;

const platform::DriveTypeRow& RowOf(uint8_t drive_type) {
  return *platform::DriveTypeOf(drive_type);
}

// Head steps per cylinder of the format in the drive.
uint8_t StepsOf(const platform::DisketteFormat& format, uint8_t drive_type) {
  return format.tracks * 2 <= platform::CylindersOf(drive_type)
             ? platform::FortyTrackSteps(RowOf(drive_type))
             : uint8_t{1};
}

const SimDamage* DamageOf(const Recorded& recorded, uint8_t cylinder, uint8_t head,
                          uint8_t sector) {
  for (const SimDamage& damage : recorded.damage) {
    if (damage.cylinder == cylinder && damage.head == head && damage.sector == sector) {
      return &damage;
    }
  }
  return nullptr;
}

// The side as the drive's head meets it: encoded from the index, turned by
// a random angle; its weak sectors' stretches noted.
SimTrack TrackOf(disk::Track track, uint16_t gap3, const Recorded& recorded, std::mt19937& random) {
  const platform::DriveTypeRow& drive = RowOf(recorded.driveType);
  std::vector<uint8_t> weak;
  for (disk::Sector& sector : track.sectors) {
    const SimDamage* damage = DamageOf(recorded, track.cylinder, track.head, sector.id.record);
    if (!damage) continue;
    switch (damage->kind) {
      case SimDamage::kMissing:
        sector.state = disk::SectorState::kNotFound;
        sector.data.clear();
        break;
      case SimDamage::kBadCrc:
        sector.state = disk::SectorState::kBadData;
        break;
      case SimDamage::kDeleted:
        sector.state = disk::SectorState::kDeleted;
        break;
      case SimDamage::kWeak:
        weak.push_back(sector.id.record);
        break;
    }
  }
  const uint32_t bytes =
      uint32_t{track.recording.kbps} * 1000 / 8 * 60 / drive.rpm / (track.recording.mfm ? 1 : 2);
  const host::Result<codec::Cells> cells =
      codec::EncodeCells(track, {bytes, static_cast<uint8_t>(gap3)});
  EXPECT_TRUE(cells) << cells.Reason();
  if (!cells) return {};
  const double cell_ns = codec::CellNs(track.recording, drive.rpm);
  const disk::FluxStream flux = codec::FluxOfCells(*cells, {recorded.sampleHz, cell_ns, 0});
  SimTrack side;
  side.intervals = flux.intervals;
  const uint64_t revolution = uint64_t{recorded.sampleHz} * 60 / drive.rpm;
  side.startTicks = static_cast<uint32_t>(random() % revolution);
  const double ticks_per_cell = cell_ns * recorded.sampleHz / kNsPerSecond;
  for (const codec::FoundSector& found : codec::FindSectors(*cells, track.recording.mfm)) {
    if (std::find(weak.begin(), weak.end(), found.sector.id.record) == weak.end()) continue;
    const size_t data_cell = found.endCell - (found.sector.data.size() + codec::ibm::kCrcBytes) *
                                                 codec::ibm::kCellsPerByte;
    const size_t from = data_cell + kWeakFromByte * codec::ibm::kCellsPerByte;
    const size_t to = from + kWeakBytes * codec::ibm::kCellsPerByte;
    const auto tick = [&](size_t cell) {
      return static_cast<uint32_t>(
          (side.startTicks + static_cast<uint64_t>(static_cast<double>(cell) * ticks_per_cell)) %
          revolution);
    };
    side.weak.emplace_back(tick(from), tick(to));
  }
  return side;
}

void Place(SimDiskette& diskette, SimTrack side, uint8_t cylinder, uint8_t head, uint8_t steps) {
  for (uint8_t step = 0; step < steps; ++step) {
    diskette.tracks[{static_cast<uint8_t>(cylinder * steps + step), head}] = side;
  }
}

}  // namespace

Recorded RecordedIn(uint8_t drive_type) {
  Recorded recorded;
  recorded.driveType = drive_type;
  return recorded;
}

SimDrive DriveOfType(uint8_t drive_type) {
  const platform::DriveTypeRow& row = RowOf(drive_type);
  // The jitter a drive's read channel adds: a thirtieth of its fastest
  // cell. The simulated diskette is an ideal medium, whose flux changes do
  // not crowd each other on the inner cylinders: a write's precompensation
  // then comes back as an error of its own, on top of this.
  const uint32_t jitter_ns = 1'000'000 / row.topRateKbps / 2 / 30;
  return SimDrive{row.rpm, row.lastCylinder, std::nullopt, jitter_ns};
}

SimDiskette DisketteOfImage(std::span<const uint8_t> raw, const platform::DisketteFormat& format,
                            const Recorded& recorded) {
  SimDiskette diskette;
  std::mt19937 random(recorded.seed);
  const uint16_t kbps = platform::DataRateIn(format, recorded.driveType);
  const uint8_t steps = StepsOf(format, recorded.driveType);
  const size_t side_bytes = size_t{format.sectorsPerTrack} * kSectorBytes;
  for (uint8_t cylinder = 0; cylinder < format.tracks; ++cylinder) {
    for (uint8_t head = 0; head < format.heads; ++head) {
      disk::Track track{cylinder, head, {kbps, true, RowOf(recorded.driveType).rpm}, {}};
      const size_t offset = (size_t{cylinder} * format.heads + head) * side_bytes;
      for (uint8_t s = 1; s <= format.sectorsPerTrack; ++s) {
        const auto at = raw.begin() + static_cast<long>(offset + (s - 1u) * kSectorBytes);
        track.sectors.push_back({{cylinder, head, s, disk::kSizeCode512},
                                 disk::SectorState::kGood,
                                 std::vector<uint8_t>(at, at + kSectorBytes)});
      }
      Place(diskette, TrackOf(std::move(track), format.gapFormat, recorded, random), cylinder, head,
            steps);
    }
  }
  return diskette;
}

SimDiskette DisketteOfImageDisk(const host::disk::Image& image, const Recorded& recorded) {
  SimDiskette diskette;
  std::mt19937 random(recorded.seed);
  for (const disk::Track& from : image.tracks) {
    disk::Track track = from;
    track.recording.rpm = RowOf(recorded.driveType).rpm;
    const uint16_t own_kbps = platform::OwnRateOf({from.recording.kbps, false}, recorded.driveType);
    const platform::DisketteFormat& format =
        platform::FormatOfTrack(own_kbps, static_cast<uint8_t>(from.sectors.size()), from.cylinder);
    const uint8_t steps = StepsOf(format, recorded.driveType);
    Place(diskette, TrackOf(std::move(track), format.gapFormat, recorded, random), from.cylinder,
          from.head, steps);
  }
  return diskette;
}

disk::Track SideOfDrive(const BoardSimulator& board, uint8_t unit,
                        const platform::DisketteFormat& format, uint8_t drive_type,
                        uint8_t cylinder, uint8_t head) {
  const platform::DriveTypeRow& drive = RowOf(drive_type);
  const uint8_t steps = StepsOf(format, drive_type);
  const disk::FluxStream flux = board.Flux(unit, static_cast<uint8_t>(cylinder * steps), head);
  const platform::Recording recording{platform::DataRateIn(format, drive_type), true, drive.rpm};
  return codec::ReadTrack(flux, cylinder, head, {recording, drive.rpm, false});
}

std::vector<uint8_t> ImageOfDrive(const BoardSimulator& board, uint8_t unit,
                                  const platform::DisketteFormat& format, uint8_t drive_type,
                                  std::vector<std::string>* problems) {
  std::vector<uint8_t> image;
  image.reserve(format.Bytes());
  for (uint8_t cylinder = 0; cylinder < format.tracks; ++cylinder) {
    for (uint8_t head = 0; head < format.heads; ++head) {
      const disk::Track side = SideOfDrive(board, unit, format, drive_type, cylinder, head);
      for (uint8_t s = 1; s <= format.sectorsPerTrack; ++s) {
        const disk::Sector* sector =
            disk::FindSector(side, {cylinder, head, s, disk::kSizeCode512});
        const bool good = sector && sector->state == disk::SectorState::kGood;
        if (!good && problems) {
          problems->push_back("cylinder " + std::to_string(cylinder) + " head " +
                              std::to_string(head) + " sector " + std::to_string(s));
        }
        if (sector && sector->data.size() == kSectorBytes) {
          image.insert(image.end(), sector->data.begin(), sector->data.end());
        } else {
          image.insert(image.end(), kSectorBytes, 0);
        }
      }
    }
  }
  return image;
}

}  // namespace mirrox::testing
