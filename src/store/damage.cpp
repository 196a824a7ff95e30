#include "store/damage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace mirrox {

namespace {

using platform::SectorOutcome;

// Bad bytes of at most this many kinds are remembered for a sector; a read
// that brings another drops the oldest that no other read agreed with.
constexpr size_t kMaxVersions = 16;

SectorBytes Fill() {
  constexpr std::string_view kPattern = "SECTOR NOT FOUND";
  SectorBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(kPattern[i % 16]);
  return bytes;
}

bool Recovered(SectorOutcome outcome) {
  return !Lost(outcome);
}

// The bad bytes that win: the ones most reads agreed on when two did, else the latest.
void ChooseBytes(DamagedSector& sector, size_t latest) {
  size_t best = latest;
  for (size_t i = 0; i < sector.versions.size(); ++i) {
    if (sector.versions[i].reads > sector.versions[best].reads) best = i;
  }
  sector.bytes = sector.versions[best].bytes;
}

void AddBadBytes(DamagedSector& sector, const uint8_t* bytes) {
  auto same = std::find_if(sector.versions.begin(), sector.versions.end(),
                           [&](const DamagedSector::Version& v) {
                             return std::memcmp(v.bytes.data(), bytes, v.bytes.size()) == 0;
                           });
  if (same != sector.versions.end()) {
    ++same->reads;
    ChooseBytes(sector, static_cast<size_t>(same - sector.versions.begin()));
    return;
  }
  // The versions stand in order of first arrival, so the search finds the oldest one read once. If
  // every version was read at least twice, the oldest of all goes.
  if (sector.versions.size() == kMaxVersions) {
    auto lone = std::find_if(sector.versions.begin(), sector.versions.end(),
                             [](const DamagedSector::Version& v) { return v.reads == 1; });
    sector.versions.erase(lone == sector.versions.end() ? sector.versions.begin() : lone);
  }
  DamagedSector::Version version{};
  std::memcpy(version.bytes.data(), bytes, version.bytes.size());
  version.reads = 1;
  sector.versions.push_back(version);
  ChooseBytes(sector, sector.versions.size() - 1);
}

}  // namespace

const SectorBytes kNotFoundFill = Fill();

bool Lost(SectorOutcome outcome) {
  return outcome == SectorOutcome::kBadData || outcome == SectorOutcome::kDeletedBadData ||
         outcome == SectorOutcome::kNotFound;
}

// Sectors count from 1, the index from 0: with 2 heads and 9 sectors per track, track 1, head 0,
// sector 1 gives (1 * 2 + 0) * 9 + 1 - 1 = 18.
uint16_t SectorIndex(const DiskGeometry& geometry, uint8_t track, uint8_t head, uint8_t sector) {
  return static_cast<uint16_t>((track * geometry.heads + head) * geometry.sectorsPerTrack + sector -
                               1);
}

// The result points into record.sectors, so a KeepRead that inserts an entry can make it invalid.
const DamagedSector* FindDamage(const DamageRecord& record, uint16_t index) {
  auto at = std::lower_bound(record.sectors.begin(), record.sectors.end(), index,
                             [](const DamagedSector& s, uint16_t i) { return s.index < i; });
  return at != record.sectors.end() && at->index == index ? &*at : nullptr;
}

bool SideDamaged(const DamageRecord& record, const DiskGeometry& geometry, uint8_t track,
                 uint8_t head) {
  if (record.sectors.empty()) return false;
  const uint16_t first = SectorIndex(geometry, track, head, 1);
  auto at = std::lower_bound(record.sectors.begin(), record.sectors.end(), first,
                             [](const DamagedSector& s, uint16_t i) { return s.index < i; });
  // The search finds the first damaged sector at or after the side's start; it must also lie
  // before the next side. For 9 sectors starting at 18, indexes 18 to 26 count.
  return at != record.sectors.end() && at->index < first + geometry.sectorsPerTrack;
}

void KeepRead(DamageRecord& record, uint16_t index, SectorOutcome outcome, uint8_t status,
              const uint8_t* bytes) {
  auto at = std::lower_bound(record.sectors.begin(), record.sectors.end(), index,
                             [](const DamagedSector& s, uint16_t i) { return s.index < i; });
  if (at == record.sectors.end() || at->index != index) {
    // A sector first read good is no damage at all.
    if (outcome == SectorOutcome::kGood) return;
    DamagedSector fresh;
    fresh.index = index;
    fresh.bytes = kNotFoundFill;
    at = record.sectors.insert(at, std::move(fresh));
  }
  DamagedSector& sector = *at;
  if (Recovered(sector.outcome)) return;
  if (Recovered(outcome)) {
    sector.outcome = outcome;
    sector.reading = static_cast<uint16_t>(record.readings + 1);
    std::memcpy(sector.bytes.data(), bytes, sector.bytes.size());
    sector.versions.clear();
    return;
  }
  sector.status = status;
  if (outcome == SectorOutcome::kNotFound) return;
  // Bad bytes: the sector keeps a deleted mark that any read saw.
  if (sector.outcome != SectorOutcome::kDeletedBadData) sector.outcome = outcome;
  AddBadBytes(sector, bytes);
}

// The image must have room for sectorsPerTrack sectors; those without an entry keep the bytes they
// have there.
void OverlayDamage(const DamageRecord& record, const DiskGeometry& geometry, uint8_t track,
                   uint8_t head, uint8_t* image) {
  if (record.sectors.empty()) return;
  for (uint8_t s = 1; s <= geometry.sectorsPerTrack; ++s) {
    if (const DamagedSector* sector = FindDamage(record, SectorIndex(geometry, track, head, s))) {
      std::memcpy(image + size_t{s - 1u} * sector->bytes.size(), sector->bytes.data(),
                  sector->bytes.size());
    }
  }
}

// Recovered sectors stay in the record, so its size is not the number lost.
uint16_t SectorsLost(const DamageRecord& record) {
  return static_cast<uint16_t>(
      std::count_if(record.sectors.begin(), record.sectors.end(),
                    [](const DamagedSector& s) { return Lost(s.outcome); }));
}

uint16_t ReadingOf(const DamagedSector* sector) {
  return sector ? sector->reading : 1;
}

}  // namespace mirrox
