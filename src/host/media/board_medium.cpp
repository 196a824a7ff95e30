#include "host/media/board_medium.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/codec/cells.h"
#include "host/codec/ibm_encoder.h"
#include "host/codec/ibm_layout.h"
#include "host/codec/track_reader.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace {

using platform::kSectorBytes;
using Density = BoardMedium::Density;

// A rescue's re-read: so many revolutions, each sector taken from the first
// that reads it whole, the bytes most agree on where none does.
constexpr double kRescueRevolutions = 3;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kBitsPerKbit = 1000;

uint8_t FewestSectorsAt(uint8_t drive_type, Density density) {
  uint8_t fewest = 0;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    if (!format.HeldBy(drive_type) || platform::DataRateIn(format, drive_type) != density.kbps) {
      continue;
    }
    if (fewest == 0 || format.sectorsPerTrack < fewest) fewest = format.sectorsPerTrack;
  }
  return fewest != 0 ? fewest : 1;
}

// The gap after each data field of the format row a side of this many
// sectors at the density belongs to: the smallest that holds them, else the
// largest (the encoder shortens its gap for a crowded side).
uint8_t GapOf(uint8_t drive_type, Density density, size_t sectors) {
  const platform::DisketteFormat* best = nullptr;
  const platform::DisketteFormat* largest = nullptr;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    if (!format.HeldBy(drive_type) || platform::DataRateIn(format, drive_type) != density.kbps) {
      continue;
    }
    if (!largest || format.sectorsPerTrack > largest->sectorsPerTrack) largest = &format;
    if (format.sectorsPerTrack >= sectors &&
        (!best || format.sectorsPerTrack < best->sectorsPerTrack)) {
      best = &format;
    }
  }
  if (best) return best->gapFormat;
  return largest ? largest->gapFormat : platform::kDisketteFormats.front().gapFormat;
}

disk::SectorState StateOf(platform::SectorOutcome outcome) {
  return outcome == platform::SectorOutcome::kNotRead ? disk::SectorState::kNotFound : outcome;
}

}  // namespace

BoardMedium::BoardMedium(Result<std::shared_ptr<BoardDrives>> drives, BoardSetting setting)
    : setting_(std::move(setting)) {
  row_ = platform::DriveTypeOf(setting_.driveType);
  if (!row_) row_ = platform::DriveTypeOf(platform::k1440);
  if (drives) {
    drives_ = std::move(*drives);
  } else {
    fault_ = drives.Reason();
  }
}

BoardMedium::~BoardMedium() {
  Flush();
}

uint8_t BoardMedium::Fault(const std::string& why) const {
  if (fault_.empty()) fault_ = why;
  if (!told_) {
    told_ = true;
    if (setting_.hostError) setting_.hostError(setting_.name + ": " + fault_);
  }
  return platform::kStatusNotReady;
}

bool BoardMedium::Usable() const {
  if (!fault_.empty()) {
    Fault(fault_);
    return false;
  }
  if (!drives_->Broken().empty()) {
    Fault(drives_->Broken());
    return false;
  }
  return true;
}

uint8_t BoardMedium::StatusOf(const Result<uint8_t>& ack, const char* what) const {
  if (!ack) return Fault(ack.Reason());
  if (const std::optional<uint8_t> status = DriveStatusOfAck(*ack)) return *status;
  return Fault(std::string("the board answered ") + what + " with " + AckName(*ack));
}

// Each rate and step the drive's formats take, the fastest first, the one
// the diskette was found at before them all.
std::vector<Density> BoardMedium::Densities() const {
  std::vector<Density> densities;
  const uint8_t type = row_->type;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    if (!format.HeldBy(type)) continue;
    const bool forty_tracks = format.tracks * 2 <= platform::CylindersOf(type);
    const Density density{platform::DataRateIn(format, type),
                          forty_tracks ? platform::FortyTrackSteps(*row_) : uint8_t{1}};
    if (std::find(densities.begin(), densities.end(), density) == densities.end()) {
      densities.push_back(density);
    }
  }
  std::stable_sort(densities.begin(), densities.end(),
                   [](const Density& a, const Density& b) { return a.kbps > b.kbps; });
  if (learned_) {
    std::erase(densities, *learned_);
    densities.insert(densities.begin(), *learned_);
  }
  return densities;
}

uint32_t BoardMedium::RevolutionTicks() const {
  return static_cast<uint32_t>(uint64_t{drives_->SampleHz()} * kSecondsPerMinute / row_->rpm);
}

uint8_t BoardMedium::Reach(uint8_t cylinder, uint8_t head, Density density) const {
  const int track = cylinder * density.steps;
  // The firmware steps wherever it is told: the drive's stop is the host's to keep.
  if (track > row_->lastCylinder) return platform::kStatusSeekFailure;
  return StatusOf(drives_->Reach(setting_.unit, static_cast<uint8_t>(track), head), "a seek");
}

BoardMedium::Flux BoardMedium::ReadFlux(uint8_t cylinder, uint8_t head, Density density,
                                        double revolutions) const {
  if (const uint8_t status = Reach(cylinder, head, density); status != platform::kStatusOk) {
    return {status, {}};
  }
  const uint32_t revolution = RevolutionTicks();
  // A sector's length more: the diskette's own, once a side of it was read
  // at this head position; else the longest of the densities read there.
  uint8_t sectors = UINT8_MAX;
  if (learned_ && learned_->steps == density.steps && sectors_seen_) {
    sectors = *sectors_seen_;
  } else {
    for (const Density other : Densities()) {
      if (cylinder * other.steps == cylinder * density.steps) {
        sectors = std::min(sectors, FewestSectorsAt(row_->type, other));
      }
    }
  }
  const auto ticks = static_cast<uint32_t>(revolution * revolutions) + revolution / sectors;
  Result<Acked<disk::FluxStream>> read = drives_->Read(ticks);
  if (read && read->ack == kAckOkay && read->value.indexTicks.empty()) {
    // No index: an empty drive, unless a longer look finds one.
    read = drives_->Read(static_cast<uint32_t>(revolution * kEmptyDriveRevolutions));
    if (read && read->ack == kAckOkay && read->value.indexTicks.empty()) {
      seen_empty_ = true;
      return {platform::kStatusNotReady, {}};
    }
  }
  if (!read) return {Fault(read.Reason()), {}};
  if (read->ack != kAckOkay) return {StatusOf(read->ack, "a read"), {}};
  // The first look after the drive was seen empty: the diskette was changed.
  if (seen_empty_) {
    seen_empty_ = false;
    return {platform::kStatusDisketteRemoved, {}};
  }
  return {platform::kStatusOk, std::move(read->value)};
}

BoardMedium::Side BoardMedium::ReadAtEachDensity(uint8_t cylinder, uint8_t head, double revolutions,
                                                 bool rescue) const {
  std::optional<Side> other;  // sectors found, but of another cylinder
  std::optional<Flux> flux;   // one read serves the densities at one head position
  int track = -1;
  for (const Density density : Densities()) {
    if (!flux || track != cylinder * density.steps) {
      flux = ReadFlux(cylinder, head, density, revolutions);
      track = cylinder * density.steps;
      // A density the drive cannot step to leaves the others to try.
      if (flux->status == platform::kStatusSeekFailure) continue;
      if (flux->status != platform::kStatusOk) return {flux->status, {}};
    }
    if (flux->status != platform::kStatusOk) continue;
    const platform::Recording recording{density.kbps, true, row_->rpm};
    Side side{platform::kStatusOk,
              codec::ReadTrack(flux->stream, cylinder, head, {recording, row_->rpm, rescue})};
    const bool ours =
        std::any_of(side.track.sectors.begin(), side.track.sectors.end(),
                    [cylinder](const disk::Sector& s) { return s.id.cylinder == cylinder; });
    if (ours) {
      learned_ = density;
      sectors_seen_ = static_cast<uint8_t>(std::min<size_t>(side.track.sectors.size(), UINT8_MAX));
      return side;
    }
    if (!side.track.sectors.empty() && !other) other = std::move(side);
  }
  if (other) return std::move(*other);
  if (flux && flux->status == platform::kStatusSeekFailure) return {flux->status, {}};
  return {platform::kStatusOk, {}};
}

uint8_t BoardMedium::Transfer(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                              uint8_t* out) {
  if (count == 0) return platform::kStatusOk;
  if (first == 0) return platform::kStatusSectorNotFound;
  if (!Usable()) return platform::kStatusNotReady;
  // A format's own verify: the side goes down with its data.
  const bool formatted =
      pending_ && pending_->track.cylinder == cylinder && pending_->track.head == head;
  if (!formatted) {
    if (const uint8_t status = Commit(); status != platform::kStatusOk) return status;
  }
  Side side = formatted ? Side{platform::kStatusOk, pending_->track}
                        : ReadAtEachDensity(cylinder, head, 1, false);
  if (side.status != platform::kStatusOk) return side.status;
  if (!formatted) Heard(side.track);
  if (side.track.sectors.empty()) return platform::kStatusAddressMark;
  // The BIOS reads with the controller's skip flag: a sector behind a
  // deleted-data mark is passed over and the next takes its place.
  const int last = first + count - 1;
  size_t place = 0;
  for (int record = first; place < count; ++record) {
    const disk::Sector* sector =
        record > last ? nullptr
                      : disk::FindSector(side.track, {cylinder, head, static_cast<uint8_t>(record),
                                                      disk::kSizeCode512});
    if (!sector) return platform::kStatusSectorNotFound;
    if (disk::DeletedMark(sector->state)) continue;
    // The controller has moved the bytes before it checks the CRC.
    if (out) std::memcpy(out + place * kSectorBytes, sector->data.data(), kSectorBytes);
    if (disk::BadCrc(sector->state)) return platform::kStatusCrcError;
    ++place;
  }
  return platform::kStatusOk;
}

uint8_t BoardMedium::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                          uint8_t* out) {
  return Transfer(cylinder, head, first, count, out);
}

uint8_t BoardMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  return Transfer(cylinder, head, first, count, nullptr);
}

uint8_t BoardMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           const uint8_t* in) {
  if (count == 0) return platform::kStatusOk;
  if (first == 0) return platform::kStatusSectorNotFound;
  if (!Usable()) return platform::kStatusNotReady;
  std::optional<Laid> laid;
  if (pending_ && pending_->track.cylinder == cylinder && pending_->track.head == head) {
    laid = std::move(pending_);
    pending_.reset();
  } else {
    if (const uint8_t status = Commit(); status != platform::kStatusOk) return status;
    // The side as it is, written back whole with the new data.
    Side side = ReadAtEachDensity(cylinder, head, 1, false);
    if (side.status != platform::kStatusOk) return side.status;
    if (side.track.sectors.empty() || !learned_) return platform::kStatusAddressMark;
    laid = Laid{std::move(side.track), *learned_};
  }
  bool missing = false;
  for (uint8_t i = 0; i < count; ++i) {
    auto& sectors = laid->track.sectors;
    const auto record = static_cast<uint8_t>(first + i);
    auto sector = std::find_if(sectors.begin(), sectors.end(), [&](const disk::Sector& s) {
      return s.id == disk::IdField{cylinder, head, record, disk::kSizeCode512};
    });
    if (sector == sectors.end()) {
      missing = true;
      break;
    }
    // A write lays down a normal mark and a good CRC.
    sector->data.assign(in + size_t{i} * kSectorBytes, in + size_t{i + 1u} * kSectorBytes);
    sector->state = disk::SectorState::kGood;
  }
  const uint8_t status = WriteSide(std::move(*laid));
  if (status != platform::kStatusOk) return status;
  return missing ? platform::kStatusSectorNotFound : platform::kStatusOk;
}

uint8_t BoardMedium::WriteSide(Laid laid) {
  const disk::Track& track = laid.track;
  if (const uint8_t status = Reach(track.cylinder, track.head, laid.density);
      status != platform::kStatusOk) {
    return status;
  }
  const platform::Recording recording{laid.density.kbps, true, row_->rpm};
  const codec::Layout layout{
      uint32_t{laid.density.kbps} * kBitsPerKbit / kBitsPerByte * kSecondsPerMinute / row_->rpm,
      GapOf(row_->type, laid.density, track.sectors.size())};
  const Result<codec::Cells> cells = codec::EncodeCells(track, layout);
  // Sectors that do not fit a revolution of the drive.
  if (!cells) return platform::kStatusBadMediaType;
  const int head_track = track.cylinder * laid.density.steps;
  const double precomp_ns = head_track >= row_->precompCylinder ? row_->precompNs : 0;
  const disk::FluxStream flux = codec::FluxOfCells(
      *cells, {drives_->SampleHz(), codec::CellNs(recording, row_->rpm), precomp_ns});
  const uint8_t status = StatusOf(drives_->Write(flux.intervals), "a write");
  if (status == platform::kStatusOk) {
    learned_ = laid.density;
    written_ = std::move(laid);
    damage_pending_ = false;
  }
  return status;
}

uint8_t BoardMedium::Commit() {
  if (pending_) {
    Laid laid = std::move(*pending_);
    pending_.reset();
    return WriteSide(std::move(laid));
  }
  if (damage_pending_ && written_) {
    damage_pending_ = false;
    return WriteSide(*written_);
  }
  return platform::kStatusOk;
}

uint8_t BoardMedium::Protection() const {
  const Result<Acked<bool>> pin = drives_->Pin(setting_.unit, kPinWriteProtect);
  if (!pin) return Fault(pin.Reason());
  if (pin->ack != kAckOkay) return StatusOf(pin->ack, "the write-protect pin's question");
  // The pin is low when the tab protects the diskette.
  return pin->value ? platform::kStatusOk : platform::kStatusWriteProtected;
}

bool BoardMedium::WriteProtected() const {
  return Usable() && Protection() == platform::kStatusWriteProtected;
}

uint8_t BoardMedium::Format(uint8_t cylinder, uint8_t head,
                            std::span<const platform::AddressField> fields, uint8_t fill,
                            platform::Recording recording) {
  if (fields.empty() || !recording.mfm) return platform::kStatusInvalidCommand;
  if (std::any_of(fields.begin(), fields.end(), [](const platform::AddressField& field) {
        return field.sizeCode > codec::ibm::kLargestSizeCode;
      })) {
    return platform::kStatusInvalidCommand;
  }
  if (!Usable()) return platform::kStatusNotReady;
  if (const uint8_t status = Commit(); status != platform::kStatusOk) return status;
  // The BIOS gives the rate as the drive records it; a rate of the format's
  // own drive is taken at this drive's speed.
  const platform::Recording asked =
      recording.kbps != 0
          ? recording
          : platform::StandardRecording(row_->type, static_cast<uint8_t>(fields.size()));
  const std::vector<Density> densities = Densities();
  const uint16_t own_rpm = asked.rpm != 0 ? asked.rpm : platform::RpmOfDrive(platform::k720);
  const uint16_t scaled = static_cast<uint16_t>(uint32_t{asked.kbps} * row_->rpm / own_rpm);
  auto density = std::find_if(densities.begin(), densities.end(),
                              [&](const Density& d) { return d.kbps == asked.kbps; });
  if (density == densities.end()) {
    density = std::find_if(densities.begin(), densities.end(),
                           [&](const Density& d) { return d.kbps == scaled; });
  }
  const uint16_t kbps = density == densities.end() ? asked.kbps : density->kbps;
  if (density == densities.end()) return platform::kStatusBadMediaType;
  if (const uint8_t status = Protection(); status != platform::kStatusOk) return status;
  disk::Track track{cylinder, head, {kbps, true, row_->rpm}, {}};
  for (const platform::AddressField& field : fields) {
    const disk::IdField id{field.cylinder, field.head, field.sector, field.sizeCode};
    track.sectors.push_back({id, disk::SectorState::kGood,
                             std::vector<uint8_t>(disk::BytesOfSizeCode(id.sizeCode), fill)});
  }
  // Kept for its write, which lays the format and the data down together.
  pending_ = Laid{std::move(track), *density};
  return platform::kStatusOk;
}

platform::Recording BoardMedium::TrackRecording(uint8_t, uint8_t) const {
  return learned_ ? platform::Recording{learned_->kbps, true} : platform::Recording{};
}

uint8_t BoardMedium::ReadSector(uint8_t cylinder, uint8_t head, uint8_t record, uint8_t* out,
                                bool& deleted) {
  deleted = false;
  if (!Usable()) return platform::kStatusNotReady;
  if (const uint8_t status = Commit(); status != platform::kStatusOk) return status;
  const Side side = ReadAtEachDensity(cylinder, head, kRescueRevolutions, true);
  if (side.status != platform::kStatusOk) return side.status;
  Heard(side.track);
  if (side.track.sectors.empty()) return platform::kStatusAddressMark;
  const disk::Sector* sector =
      disk::FindSector(side.track, {cylinder, head, record, disk::kSizeCode512});
  if (!sector) return platform::kStatusSectorNotFound;
  std::memcpy(out, sector->data.data(), kSectorBytes);
  deleted = disk::DeletedMark(sector->state);
  return disk::BadCrc(sector->state) ? platform::kStatusCrcError : platform::kStatusOk;
}

void BoardMedium::Heard(const disk::Track& track) {
  heard_ = {track.cylinder, track.head, track.recording, {}};
  for (const disk::Sector& sector : track.sectors) {
    heard_.sectors.push_back({sector.id, sector.state, {}, sector.reading});
  }
}

uint16_t BoardMedium::RevolutionOf(uint8_t cylinder, uint8_t head, uint8_t record) const {
  if (heard_.cylinder != cylinder || heard_.head != head) return 0;
  for (const disk::Sector& sector : heard_.sectors) {
    if (sector.id == disk::IdField{cylinder, head, record, disk::kSizeCode512}) {
      return sector.reading;
    }
  }
  return 0;
}

bool BoardMedium::KeepDamage(uint8_t cylinder, uint8_t head, uint8_t record,
                             platform::SectorOutcome outcome) {
  if (!written_ || written_->track.cylinder != cylinder || written_->track.head != head) {
    return false;
  }
  for (disk::Sector& sector : written_->track.sectors) {
    if (sector.id.record != record) continue;
    sector.state = StateOf(outcome);
    // A lost sector is left out of the side.
    if (!disk::HasData(sector.state)) sector.data.clear();
    damage_pending_ = true;
    return true;
  }
  return false;
}

void BoardMedium::Flush() {
  if (!drives_ || !fault_.empty()) return;
  const bool had_side = pending_.has_value() || damage_pending_;
  const uint8_t status = Commit();
  if (had_side && status != platform::kStatusOk && fault_.empty() && setting_.unsaved) {
    setting_.unsaved(setting_.name + ": not saved: the last track side could not be written");
  }
  drives_->MotorOff(setting_.unit);
}

void BoardMedium::CopyEnds() {
  Flush();
}

}  // namespace mirrox::host
