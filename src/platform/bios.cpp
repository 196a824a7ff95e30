#include "platform/bios.h"

#include <algorithm>

namespace mirrox::platform {

namespace {
constexpr uint8_t kLastSectorByte = 4;
constexpr uint8_t kFillByte = 8;
// Used only when the vector is null; it equals byte 8 of the built-in table.
constexpr uint8_t kDefaultFill = 0xF6;
}  // namespace

Bios::Bios(InterruptVectors& vectors) : vectors_(vectors) {
  // The vector points into this object, so the table must not be read through it once the Bios is
  // gone.
  vectors_.Set(kParameterVector, rom_table_.data());
}

uint8_t Bios::Drive::Cylinders() const {
  return CylindersOf(type);
}

uint16_t Bios::Drive::Rpm() const {
  return RpmOfDrive(type);
}

void Bios::TakeTime(Drive& drive, uint8_t function, uint8_t cylinder) {
  // Physical media take their own time. The medium is used without a test, so Transfer calls this
  // only after finding one in the slot.
  if (!drive_clock_ || drive.medium->Physical()) return;
  const FarAddress table = vectors_.Get(kParameterVector);
  if (!table) return;
  // A format writes the track in one turn after waiting for the index hole.
  const uint8_t revolutions = function == kDiskFormat ? 2 : 1;
  drive_clock_->WaitUs(OperationTimeUs(table, drive.Rpm(), revolutions, cylinder,
                                       drive_clock_->NowUs(), drive.motion));
}

void Bios::Log(const DisketteCall& call) {
  if (call.function >= kDiskRead && call.function <= kDiskFormat) {
    if (call.status == kStatusOk) {
      last_failure_.reset();
    } else {
      last_failure_ = call;
    }
  }
  if (logCalls) calls.push_back(call);
}

uint8_t Bios::Diskette(uint8_t function, uint8_t drive, uint8_t cylinder, uint8_t head,
                       uint8_t sector, uint8_t count, void* buffer) {
  if (gate_) gate_->Pass();
  uint8_t status = kStatusOk;
  switch (function) {
    case kDiskReset:
      last_status_ = kStatusOk;
      break;
    case kDiskStatus:
      status = last_status_;
      break;
    case kDiskRead:
    case kDiskWrite:
    case kDiskVerify:
    case kDiskFormat: {
      Drive* d = Find(drive);
      status = d ? Transfer(function, *d, cylinder, head, sector, count, buffer)
                 : uint8_t{kStatusNotReady};
      last_status_ = status;
      break;
    }
    default:
      status = kStatusInvalidCommand;
      last_status_ = status;
  }
  Log({function, drive, cylinder, head, sector, count, status});
  return status;
}

uint8_t Bios::ReadSectorNoSkip(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector,
                               void* buffer) {
  if (gate_) gate_->Pass();
  deleted_mark_ = false;
  Drive* d = Find(drive);
  const uint8_t status =
      d ? Transfer(kDiskRead, *d, cylinder, head, sector, 1, buffer, &deleted_mark_)
        : uint8_t{kStatusNotReady};
  last_status_ = status;
  Log({kDiskRead, drive, cylinder, head, sector, 1, status});
  return status;
}

bool Bios::KeepDamage(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector,
                      SectorOutcome outcome) {
  if (gate_) gate_->Pass();
  Medium* medium = MediumIn(drive);
  return medium && medium->KeepDamage(cylinder, head, sector, outcome);
}

// The order of the checks decides which error is reported. An empty slot or a cylinder out of
// range fails before any time passes, while a write-protected medium is refused only after the
// operation's time has been spent.
uint8_t Bios::Transfer(uint8_t function, Drive& drive, uint8_t cylinder, uint8_t head,
                       uint8_t sector, uint8_t count, void* buffer, bool* deleted) {
  if (!drive.medium) return kStatusNotReady;
  if (cylinder >= drive.Cylinders()) return kStatusSeekFailure;
  TakeTime(drive, function, cylinder);
  Medium& medium = *drive.medium;
  if ((function == kDiskWrite || function == kDiskFormat) && medium.WriteProtected()) {
    return kStatusWriteProtected;
  }
  if (function == kDiskFormat) return FormatTrack(drive, cylinder, head, count, buffer);
  // A track recorded at a rate the drive cannot run shows it no address marks.
  if (!DriveReads(drive.type, medium.TrackRecording(cylinder, head))) return kStatusAddressMark;
  // The controller takes the last sector of a track from the table in force.
  const FarAddress table = vectors_.Get(kParameterVector);
  // Without a table no sector is reachable, so a request for one or more ends as sector not found.
  const uint8_t last_sector = table ? table[kLastSectorByte] : 0;
  uint8_t reachable = 0;
  if (sector >= 1 && sector <= last_sector) {
    // A request past the last sector is cut, not refused: with a last sector of 15, sector 10 and
    // count 9, six sectors are processed.
    reachable = static_cast<uint8_t>(std::min<int>(count, last_sector - sector + 1));
  }
  uint8_t status = kStatusOk;
  if (reachable > 0) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (function == kDiskRead) {
      // This path reads one sector whatever `reachable` says; ReadSectorNoSkip passes a count of 1
      // to match.
      status = deleted ? medium.ReadSector(cylinder, head, sector, bytes, *deleted)
                       : medium.Read(cylinder, head, sector, reachable, bytes);
    }
    if (function == kDiskWrite) status = medium.Write(cylinder, head, sector, reachable, bytes);
    if (function == kDiskVerify) status = medium.Verify(cylinder, head, sector, reachable);
  }
  // An error from the medium takes precedence; the cut request is reported only when the reachable
  // part succeeded.
  if (status == kStatusOk && reachable < count) status = kStatusSectorNotFound;
  return status;
}

uint8_t Bios::FormatTrack(Drive& drive, uint8_t cylinder, uint8_t head, uint8_t count,
                          const void* fields) {
  // More sectors than any format of the drive holds do not fit on its tracks.
  if (!DriveFormats(drive.type, count)) return kStatusBadMediaType;
  const FarAddress table = vectors_.Get(kParameterVector);
  const uint8_t fill = table ? table[kFillByte] : kDefaultFill;
  const auto* list = static_cast<const AddressField*>(fields);
  // `fields` must hold at least `count` address fields, since the span trusts the caller's count.
  return drive.medium->Format(cylinder, head, std::span<const AddressField>(list, count), fill,
                              StandardRecording(drive.type, count));
}

uint8_t Bios::DriveParameters(uint8_t drive, uint8_t& drive_type) {
  if (gate_) gate_->Pass();
  Drive* d = Find(drive);
  uint8_t status = kStatusOk;
  if (d) {
    drive_type = d->type;
  } else {
    status = kStatusInvalidCommand;
  }
  Log({kDiskParameters, drive, 0, 0, 0, 0, status});
  return status;
}

uint8_t Bios::SetFormatType(uint8_t drive, uint8_t format_type) {
  const uint8_t status = Find(drive) ? kStatusOk : kStatusInvalidCommand;
  Log({kDiskSetFormatType, drive, 0, 0, 0, format_type, status});
  return status;
}

bool Bios::SystemConfiguration(const uint8_t*& table, uint8_t& ah) {
  // The first PC generation does not know the function.
  if (FirstGeneration(modelByte)) {
    ah = kSystemFunctionUnsupported;
    return false;
  }
  // modelByte is public and may change after construction, so it is copied in at each call. The
  // caller gets a pointer into this object, not a copy.
  config_table_[kConfigModelByte] = modelByte;
  table = config_table_.data();
  ah = 0;
  return true;
}

void Bios::AttachDrive(uint8_t drive, uint8_t type) {
  // Numbers skipped over become absent drives: attaching drive 1 first makes two entries, with 0
  // not present. Growing may move the entries, so pointers from Find do not outlast this call.
  if (drives_.size() <= drive) drives_.resize(size_t{drive} + 1);
  drives_[drive].present = true;
  drives_[drive].type = type;
}

bool Bios::HasDrive(uint8_t drive) const {
  return drive < drives_.size() && drives_[drive].present;
}

void Bios::Insert(uint8_t drive, std::unique_ptr<Medium> medium) {
  if (Drive* d = Find(drive)) {
    // The old medium is flushed before the assignment destroys it. If the drive does not exist,
    // the new medium is destroyed on return.
    if (d->medium) d->medium->Flush();
    d->medium = std::move(medium);
  }
}

std::unique_ptr<Medium> Bios::Eject(uint8_t drive) {
  Drive* d = Find(drive);
  if (!d || !d->medium) return nullptr;
  d->medium->Flush();
  // The move leaves the slot empty, so a second Eject gives null.
  return std::move(d->medium);
}

Medium* Bios::MediumIn(uint8_t drive) {
  Drive* d = Find(drive);
  return d ? d->medium.get() : nullptr;
}

void Bios::CopyBegins(uint8_t drive) {
  if (Medium* medium = MediumIn(drive)) medium->CopyBegins();
}

void Bios::CopyEnds(uint8_t drive) {
  if (Medium* medium = MediumIn(drive)) medium->CopyEnds();
}

void Bios::ReadEnds(uint8_t drive) {
  if (Medium* medium = MediumIn(drive)) medium->ReadEnds();
}

Bios::Drive* Bios::Find(uint8_t drive) {
  return HasDrive(drive) ? &drives_[drive] : nullptr;
}

}  // namespace mirrox::platform
