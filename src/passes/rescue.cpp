// Reading past damage: a side that fails as a whole is read one sector per
// BIOS call, every bad sector tried again, and what each sector gave kept in
// the damage record; the map of it after the read.

#include <algorithm>
#include <cstring>
#include <optional>

#include "diskette/bios_disk.h"
#include "passes/passes.h"
#include "platform/console.h"
#include "shared/screen.h"

namespace mirrox {

namespace {

using platform::SectorOutcome;

// CompareRecovered reads a sector up to this many times and stops at the first read with status 0.
constexpr int kCompareAttempts = 4;
constexpr uint8_t kMapCylinders = 40;  // per block of the map, so that a line fits 80 columns
constexpr size_t kMapLabel = 18;       // "Head 0, sector 18 " before a row's marks
constexpr size_t kScreenColumns = platform::Console::kColumns;

// A CRC error still delivers bytes, so it counts as bad data and keeps the deleted mark. Other
// failures count as not found, and the mark is dropped.
SectorOutcome OutcomeOf(uint16_t status, bool deleted) {
  if (status == 0) return deleted ? SectorOutcome::kDeleted : SectorOutcome::kGood;
  if (status == platform::kStatusCrcError) {
    return deleted ? SectorOutcome::kDeletedBadData : SectorOutcome::kBadData;
  }
  return SectorOutcome::kNotFound;
}

// Not found is worse than bad data: nothing of the sector came back.
int Severity(SectorOutcome outcome) {
  // RescueSide starts from 0 and takes over a status only for a higher value, so 0 has to stay
  // reserved for sectors that are not lost.
  return outcome == SectorOutcome::kNotFound ? 2 : Lost(outcome) ? 1 : 0;
}

// A run of lost sectors as the list names it: "3" or "1-4".
struct SectorGroup {
  std::string text;
  size_t sectors;
};

// Expects ascending sector numbers, since a run grows only while the next number is exactly one
// higher. {1, 2, 3, 4, 9} gives "1-4" with 4 sectors and "9" with 1; an empty list gives no
// groups.
std::vector<SectorGroup> SectorGroups(const std::vector<uint8_t>& sectors) {
  std::vector<SectorGroup> groups;
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i;
    while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
    std::string text = std::to_string(sectors[i]);
    if (j > i) {
      text += '-';
      text += std::to_string(sectors[j]);
    }
    groups.push_back({std::move(text), j - i + 1});
    i = j + 1;
  }
  return groups;
}

// "3", "3, 7", "1-4, 9"; after the first `shown` groups, "and N more".
std::string SectorList(const std::vector<SectorGroup>& groups, size_t shown) {
  std::string list;
  size_t more = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i >= shown) {
      // The remainder counts sectors, not groups: "1-4", "9", "11-12" with one group shown gives
      // "1-4 and 3 more".
      more += groups[i].sectors;
      continue;
    }
    if (!list.empty()) list += ", ";
    list += groups[i].text;
  }
  if (more > 0) list += " and " + std::to_string(more) + " more";
  return list;
}

char MapMark(const DamageRecord& record, uint16_t index) {
  const DamagedSector* sector = FindDamage(record, index);
  if (!sector) return '.';
  switch (sector->outcome) {
    case SectorOutcome::kGood:
      return '.';
    case SectorOutcome::kBadData:
      return 'B';
    case SectorOutcome::kDeleted:
      return 'D';
    case SectorOutcome::kDeletedBadData:
      return 'X';
    case SectorOutcome::kNotFound:
      return '-';
    case SectorOutcome::kNotRead:
      break;
  }
  return '?';
}

std::string Padded(unsigned value, size_t width) {
  std::string text = std::to_string(value);
  // The comparison comes before the subtraction because the sizes are unsigned and would wrap. A
  // value wider than the column is left uncut.
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// One block of cylinders: two lines of cylinder numbers, then the rows of
// head and sector that show damage in the block.
void ShowMapBlock(Pass& pass, uint8_t first, uint8_t last) {
  const DiskGeometry& g = pass.diskette.geometry;
  std::vector<std::string> rows;
  for (uint8_t head = 0; head < g.heads; ++head) {
    for (uint8_t s = 1; s <= g.sectorsPerTrack; ++s) {
      std::string marks;
      for (uint8_t c = first; c <= last; ++c) {
        marks += MapMark(pass.damage, SectorIndex(g, c, head, s));
      }
      // Rows without damage in this block are left out; when no row remains, the cylinder heading
      // is not printed either.
      if (marks.find_first_not_of('.') == std::string::npos) continue;
      rows.push_back("Head " + std::to_string(head) + ", sector " + Padded(s, 2) + " " + marks);
    }
  }
  if (rows.empty()) return;
  std::string tens = "Cylinder", units;
  tens.resize(kMapLabel, ' ');
  units.resize(kMapLabel, ' ');
  for (unsigned c = first; c <= last; ++c) {
    // The tens digit stands over each multiple of ten and over the block's first cylinder, so a
    // block that starts elsewhere can still be read. Cylinders 40 to 79 show 4, 5, 6 and 7, ten
    // columns apart.
    tens += c % 10 == 0 || c == first ? static_cast<char>('0' + c / 10 % 10) : ' ';
    units += static_cast<char>('0' + c % 10);
  }
  // "Cylinder" at the front guarantees a character to find, so this cuts only the trailing blanks.
  tens.erase(tens.find_last_not_of(' ') + 1);
  WriteLn(pass.pc, "\r\n" + tens);
  WriteLn(pass.pc, units);
  for (const std::string& row : rows) WriteLn(pass.pc, row);
}

// One sector read once and up to `rereads` times more until it is recovered;
// with `keep` every read is merged into the record. Gives the last outcome.
SectorOutcome RereadSector(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head,
                           uint8_t sector, uint8_t* slot, bool keep) {
  const uint16_t index = SectorIndex(pass.diskette.geometry, track, head, sector);
  SectorOutcome outcome = SectorOutcome::kNotFound;
  for (int read = 0; read <= pass.settings.rescueRereads; ++read) {
    bool deleted = false;
    const uint16_t status = BiosReadSector(pass.pc, drive, track, head, sector, slot, deleted);
    Tell(pass, journal::SectorRead{drive, track, head, sector, status,
                                   std::span<const uint8_t>(slot, platform::kSectorBytes)});
    if (status != 0 && !MediaDamage(status)) DiskSideFailure(pass.pc, status, track, head);
    outcome = OutcomeOf(status, deleted);
    if (keep) KeepRead(pass.damage, index, outcome, static_cast<uint8_t>(status), slot);
    if (!Lost(outcome)) break;
  }
  return outcome;
}

struct SectorAddress {
  uint8_t track, head, sector;
};

// Splits a running index in which the heads alternate within a track. With 18 sectors and 2 heads,
// index 100 is side 5 and remainder 10: track 2, head 1, sector 11.
SectorAddress AddressOf(const DiskGeometry& g, uint16_t index) {
  const auto side = static_cast<uint16_t>(index / g.sectorsPerTrack);
  return {static_cast<uint8_t>(side / g.heads), static_cast<uint8_t>(side % g.heads),
          static_cast<uint8_t>(index % g.sectorsPerTrack + 1)};
}

}  // namespace

// ReadingPass takes these bytes for track 0, head 0, so the call must come while the track buffer
// holds that side.
void RememberIdentity(Pass& pass) {
  pass.damage.identity = pass.diskette.trackBuffer;
}

bool ReadingPass(Pass& pass, DriveNumber drive) {
  platform::Machine& pc = pass.pc;
  Diskette& d = pass.diskette;
  DamageRecord& record = pass.damage;
  uint8_t* slot = d.trackBuffer.data();
  InstallParameterTable(pc, d.parameters, d.geometry.sectorsPerTrack);
  Tell(pass, journal::ReadingBegins{drive, static_cast<uint16_t>(record.readings + 1)});
  for (uint8_t s = 1; s <= d.geometry.sectorsPerTrack; ++s) {
    const DamagedSector* kept = FindDamage(record, SectorIndex(d.geometry, 0, 0, s));
    if (kept && Lost(kept->outcome)) continue;
    const uint8_t* known = kept ? kept->bytes.data()
                                : record.identity.data() + size_t{s - 1u} * platform::kSectorBytes;
    if (!Lost(RereadSector(pass, drive, 0, 0, s, slot, false)) &&
        !BytesEqual(slot, known, platform::kSectorBytes)) {
      RestoreParameterTable(pc, d.parameters);
      WriteLn(pc, "\r\nNot the diskette read before: this reading is not taken");
      record.inDrive = 0;
      return false;
    }
  }
  std::vector<uint16_t> lost;
  for (const DamagedSector& sector : record.sectors) {
    if (Lost(sector.outcome)) lost.push_back(sector.index);
  }
  size_t recovered = 0;
  for (const uint16_t index : lost) {
    const SectorAddress at = AddressOf(d.geometry, index);
    RereadSector(pass, drive, at.track, at.head, at.sector, slot, true);
    if (!Lost(FindDamage(record, index)->outcome)) ++recovered;
    pass.betweenSides();
  }
  RestoreParameterTable(pc, d.parameters);
  ++record.readings;
  record.inDrive = record.readings;
  pc.bios.ReadEnds(drive);
  WriteLn(pc, "\r\nReading " + std::to_string(record.readings) + ": " + std::to_string(recovered) +
                  " of " + std::to_string(lost.size()) + " lost sectors recovered");
  return true;
}

// `column` is where the cursor already stands. Groups are dropped from the end until the line fits
// there, so a shortened list on the current line is preferred to a full one on a new line. Only if
// a single group does not fit is the same tried from column 0.
std::string SideLine(uint8_t track, uint8_t head, const std::vector<uint8_t>& lost, uint16_t status,
                     size_t column) {
  const std::string lead = " - Track " + std::to_string(track) + ", Head " + std::to_string(head) +
                           ": sector" + (lost.size() > 1 ? "s " : " ");
  const std::string end = " lost (" + DiskStatusText(status) + ")";
  const std::vector<SectorGroup> groups = SectorGroups(lost);
  std::string line;
  for (const size_t start : {column, size_t{0}}) {
    for (size_t shown = groups.size(); shown > 0; --shown) {
      line = lead + SectorList(groups, shown) + end;
      if (start + line.size() <= kScreenColumns) {
        return (start == column ? "" : "\r\n") + line + "\r\n";
      }
    }
  }
  // Nothing fitted, so the last line tried, with one group shown, goes out on a new line. `lost`
  // must not be empty; RescueSide returns before that case.
  return "\r\n" + line + "\r\n";
}

// Leaves in the track buffer, for each sector with an entry, the bytes the record settled on, and
// gives the message for the lost ones, or an empty string when none is lost.
std::string RescueSide(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head, size_t column) {
  const DiskGeometry& g = pass.diskette.geometry;
  std::vector<uint8_t> lost;
  uint16_t worst_status = 0;
  int worst = 0;
  for (uint8_t s = 1; s <= g.sectorsPerTrack; ++s) {
    uint8_t* slot = pass.diskette.trackBuffer.data() + size_t{s - 1u} * platform::kSectorBytes;
    const uint16_t index = SectorIndex(g, track, head, s);
    RereadSector(pass, drive, track, head, s, slot, true);
    const DamagedSector* sector = FindDamage(pass.damage, index);
    if (!sector) continue;
    // The slot holds whatever the last read left, which may be worse than an earlier one; the
    // merged bytes replace it.
    std::memcpy(slot, sector->bytes.data(), sector->bytes.size());
    if (!Lost(sector->outcome)) continue;
    lost.push_back(s);
    // Strictly greater, so the first of the worst sectors names the status: with bad data in 3 and
    // not found in 7 and 9, the status of 7 is reported.
    if (Severity(sector->outcome) > worst) {
      worst = Severity(sector->outcome);
      worst_status = sector->status;
    }
  }
  if (lost.empty()) return std::string();
  return SideLine(track, head, lost, worst_status, column);
}

bool CompareRecovered(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head,
                      const uint8_t* image, std::optional<uint16_t> reading) {
  const DiskGeometry& g = pass.diskette.geometry;
  bool differs = false;
  for (uint8_t s = 1; s <= g.sectorsPerTrack; ++s) {
    const DamagedSector* sector = FindDamage(pass.damage, SectorIndex(g, track, head, s));
    if (sector && Lost(sector->outcome)) continue;
    if (reading && ReadingOf(sector) != *reading) continue;
    const size_t offset = size_t{s - 1u} * platform::kSectorBytes;
    uint8_t* slot = pass.diskette.trackBuffer.data() + offset;
    uint16_t status = 0;
    for (int attempt = 0; attempt < kCompareAttempts; ++attempt) {
      bool deleted = false;
      status = BiosReadSector(pass.pc, drive, track, head, s, slot, deleted);
      if (status == 0) break;
    }
    if (status != 0 && !MediaDamage(status)) DiskSideFailure(pass.pc, status, track, head);
    if (status != 0 || !BytesEqual(slot, image + offset, platform::kSectorBytes)) differs = true;
  }
  return differs;
}

uint16_t KeepSideDamage(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head) {
  const DiskGeometry& g = pass.diskette.geometry;
  uint16_t not_kept = 0;
  for (uint8_t s = 1; s <= g.sectorsPerTrack; ++s) {
    const DamagedSector* sector = FindDamage(pass.damage, SectorIndex(g, track, head, s));
    if (!sector || sector->outcome == SectorOutcome::kGood) continue;
    // The call stands first so that deleted sectors are passed on too. A refusal counts only for
    // lost sectors, since a deleted sector still has its original data.
    if (!pass.pc.bios.KeepDamage(drive, track, head, s, sector->outcome) && Lost(sector->outcome)) {
      ++not_kept;
    }
  }
  return not_kept;
}

void ShowDamage(Pass& pass) {
  const DiskGeometry& g = pass.diskette.geometry;
  platform::Machine& pc = pass.pc;
  const auto& sectors = pass.damage.sectors;
  // A record whose entries have all become good prints no map, only the summary.
  if (std::any_of(sectors.begin(), sectors.end(),
                  [](const DamagedSector& s) { return s.outcome != SectorOutcome::kGood; })) {
    WriteLn(pc, "\r\nDamage map: . good  B bad data  D deleted  X deleted, bad data  - not found");
    for (unsigned first = 0; first < g.tracks; first += kMapCylinders) {
      // The last block may be short: 82 tracks give 0-39, 40-79 and 80-81.
      const unsigned last = std::min<unsigned>(first + kMapCylinders, g.tracks) - 1;
      ShowMapBlock(pass, static_cast<uint8_t>(first), static_cast<uint8_t>(last));
    }
  }
  const uint32_t total = g.totalSectors;
  // Sectors that were never damaged count as recovered here. The percentage below is rounded down,
  // so 2879 of 2880 shows 99 %, and 100 % appears only when nothing is lost. The total must not be
  // 0.
  const uint32_t recovered = total - SectorsLost(pass.damage);
  const uint16_t readings = pass.damage.readings;
  WriteLn(pc, "\r\n" + std::to_string(recovered) + " of " + std::to_string(total) +
                  " sectors recovered (" + std::to_string(recovered * 100 / total) + " %), " +
                  std::to_string(readings) + (readings == 1 ? " reading" : " readings"));
}

}  // namespace mirrox
