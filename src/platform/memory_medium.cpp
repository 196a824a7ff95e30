#include "platform/memory_medium.h"

#include <algorithm>
#include <cstring>

#include "platform/formats.h"

namespace mirrox::platform {

MemoryMedium MemoryMedium::FromImage(std::span<const uint8_t> image, uint8_t heads,
                                     uint8_t sectors_per_track) {
  MemoryMedium medium;
  const size_t track_bytes = size_t{sectors_per_track} * kSectorBytes;
  // Recorded as the format of such tracks is, in its own drive.
  const Recording recording = StandardRecording(0, sectors_per_track);
  for (size_t side = 0; side * track_bytes < image.size(); ++side) {
    const Side address{static_cast<uint8_t>(side / heads), static_cast<uint8_t>(side % heads)};
    medium.recordings_[address] = recording;
    Track& track = medium.tracks_[address];
    for (uint8_t s = 1; s <= sectors_per_track; ++s) {
      Sector sector{s, std::vector<uint8_t>(kSectorBytes, 0)};
      const size_t offset = side * track_bytes + size_t{s - 1u} * kSectorBytes;
      if (offset < image.size()) {
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset),
                    std::min<size_t>(kSectorBytes, image.size() - offset), sector.data.begin());
      }
      track.push_back(std::move(sector));
    }
  }
  return medium;
}

std::vector<uint8_t> MemoryMedium::ToImage(uint8_t cylinders, uint8_t heads,
                                           uint8_t sectors_per_track) const {
  std::vector<uint8_t> image;
  image.reserve(size_t{cylinders} * heads * sectors_per_track * kSectorBytes);
  for (uint8_t c = 0; c < cylinders; ++c) {
    for (uint8_t h = 0; h < heads; ++h) {
      for (uint8_t s = 1; s <= sectors_per_track; ++s) {
        // A missing track or sector comes out as zeros, so the offsets of later ones hold.
        std::vector<uint8_t> data(kSectorBytes, 0);
        if (auto it = tracks_.find({c, h}); it != tracks_.end()) {
          for (const Sector& sector : it->second) {
            if (sector.id == s) data = sector.data;
          }
        }
        image.insert(image.end(), data.begin(), data.end());
      }
    }
  }
  return image;
}

uint8_t MemoryMedium::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           uint8_t* out) {
  return Transfer(Operation::kRead, cylinder, head, first, count, out, nullptr);
}

uint8_t MemoryMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                            const uint8_t* in) {
  return Transfer(Operation::kWrite, cylinder, head, first, count, nullptr, in);
}

uint8_t MemoryMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  return Transfer(Operation::kVerify, cylinder, head, first, count, nullptr, nullptr);
}

uint8_t MemoryMedium::Transfer(Operation op, uint8_t cylinder, uint8_t head, uint8_t first,
                               uint8_t count, uint8_t* out, const uint8_t* in) {
  if (const auto status = TakeFault(op, cylinder, head)) return Finish(op, cylinder, head, *status);
  auto track = tracks_.find({cylinder, head});
  if (track == tracks_.end()) return Finish(op, cylinder, head, kStatusAddressMark);
  // Sectors go one at a time and the first failure ends the call; those before it stay
  // transferred.
  for (uint8_t i = 0; i < count; ++i) {
    const auto id = static_cast<uint8_t>(first + i);
    auto sector = std::find_if(track->second.begin(), track->second.end(),
                               [id](const Sector& s) { return s.id == id; });
    // A bad entry wins over a missing sector. On a CRC error a read still gets the sector's bytes,
    // which a rescue keeps; a write stops before changing this sector.
    if (auto bad = bad_sectors_.find({cylinder, head, id}); bad != bad_sectors_.end()) {
      if (out && bad->second == kStatusCrcError && sector != track->second.end()) {
        std::memcpy(out + size_t{i} * kSectorBytes, sector->data.data(), kSectorBytes);
      }
      return Finish(op, cylinder, head, bad->second);
    }
    // Reads and verifies report a sector with a deleted mark as not found; a write may land on it.
    const bool skipped = !in && deleted_sectors_.count({cylinder, head, id}) != 0;
    if (sector == track->second.end() || skipped) {
      return Finish(op, cylinder, head, kStatusSectorNotFound);
    }
    if (out) std::memcpy(out + size_t{i} * kSectorBytes, sector->data.data(), kSectorBytes);
    if (in) {
      std::memcpy(sector->data.data(), in + size_t{i} * kSectorBytes, kSectorBytes);
      deleted_sectors_.erase({cylinder, head, id});  // a write lays down a normal mark
    }
  }
  return Finish(op, cylinder, head, kStatusOk);
}

uint8_t MemoryMedium::Format(uint8_t cylinder, uint8_t head, std::span<const AddressField> fields,
                             uint8_t fill, Recording recording) {
  if (const auto status = TakeFault(Operation::kFormat, cylinder, head)) {
    return Finish(Operation::kFormat, cylinder, head, *status);
  }
  // Only the sector number of each field is used, and each sector gets 512 bytes. The new track
  // replaces the old one whole, so sectors not listed are gone.
  Track track;
  for (const AddressField& field : fields) {
    track.push_back(Sector{field.sector, std::vector<uint8_t>(kSectorBytes, fill)});
  }
  tracks_[{cylinder, head}] = std::move(track);
  recordings_[{cylinder, head}] = recording;
  return Finish(Operation::kFormat, cylinder, head, kStatusOk);
}

uint8_t MemoryMedium::ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                                 bool& deleted) {
  const std::tuple<uint8_t, uint8_t, uint8_t> address{cylinder, head, sector};
  deleted = deleted_sectors_.count(address) != 0;
  if (!deleted) return Read(cylinder, head, sector, 1, out);
  // Transfer would report a marked sector as not found, so the mark is off for this one read and
  // then restored whatever the status.
  deleted_sectors_.erase(address);
  const uint8_t status = Read(cylinder, head, sector, 1, out);
  deleted_sectors_.insert(address);
  return status;
}

bool MemoryMedium::KeepDamage(uint8_t cylinder, uint8_t head, uint8_t sector,
                              SectorOutcome outcome) {
  if (!keepsDamage) return false;
  keptDamage[{cylinder, head, sector}] = outcome;
  return true;
}

Recording MemoryMedium::TrackRecording(uint8_t cylinder, uint8_t head) const {
  auto it = recordings_.find({cylinder, head});
  return it == recordings_.end() ? Recording{} : it->second;
}

uint8_t MemoryMedium::Finish(Operation op, uint8_t cylinder, uint8_t head, uint8_t status) {
  // The hook runs after the operation took effect but before the caller has its status; failures
  // count too.
  ++operations;
  if (afterOperation) afterOperation(op, cylinder, head);
  return status;
}

std::optional<uint8_t> MemoryMedium::TakeFault(Operation op, uint8_t cylinder, uint8_t head) {
  auto fault = faults_.find({cylinder, head});
  // A fault meant for another operation stays armed and loses no attempt.
  if (fault == faults_.end() || (fault->second.only && *fault->second.only != op)) {
    return std::nullopt;
  }
  const uint8_t status = fault->second.status;
  // With 2 attempts the first call leaves 1 and the second removes the entry, so the third meets
  // no fault.
  if (--fault->second.attempts <= 0) faults_.erase(fault);
  return status;
}

void MemoryMedium::FailNext(uint8_t cylinder, uint8_t head, int attempts, uint8_t status,
                            std::optional<Operation> only) {
  if (attempts <= 0) {
    faults_.erase({cylinder, head});
    return;
  }
  // A side holds one fault: a new one replaces what was left of the old.
  faults_[{cylinder, head}] = {attempts, status, only};
}

void MemoryMedium::SetBadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t status) {
  // Unlike a FailNext fault, this one is not used up by operations.
  bad_sectors_[{cylinder, head, sector}] = status;
}

uint8_t* MemoryMedium::SectorData(uint8_t cylinder, uint8_t head, uint8_t sector) {
  auto track = tracks_.find({cylinder, head});
  if (track == tracks_.end()) return nullptr;
  for (Sector& s : track->second) {
    // Points into the stored sector, so formatting the side makes the pointer invalid.
    if (s.id == sector) return s.data.data();
  }
  return nullptr;
}

}  // namespace mirrox::platform
