#include <optional>

#include "diskette/bios_disk.h"
#include "passes/passes.h"
#include "shared/screen.h"
#include "shared/screen_texts.h"

namespace mirrox {

namespace {
constexpr ProgressLabel kReading = {"  Reading... ", 6};
constexpr ProgressLabel kComparing = {"  Comparing... ", 4};
constexpr uint8_t kBlink = 0x80;

// The sectors read for certain by other readings than `reading`, which is
// not the first.
uint32_t NotGivenBy(const DamageRecord& damage, const DiskGeometry& g, uint16_t reading) {
  uint32_t given = 0;
  for (const DamagedSector& sector : damage.sectors) {
    if (!Lost(sector.outcome) && sector.reading == reading) ++given;
  }
  return g.totalSectors - SectorsLost(damage) - given;
}
}  // namespace

void ReadPass(Pass& pass, DriveNumber drive) {
  platform::Machine& pc = pass.pc;
  Diskette& d = pass.diskette;
  const bool rescue = pass.settings.rescue;
  BeginStore(pc, pass.store, pass.settings);
  pass.damage = DamageRecord{};
  InstallParameterTable(pc, d.parameters, d.geometry.sectorsPerTrack);
  Tell(pass, journal::ReadingBegins{drive, 1});
  WalkTrackSides(pass, kReading, [&](uint8_t track, uint8_t head) {
    std::string note;
    uint8_t tries = 0;
    const uint16_t status = DiskTrackOp(pc, d.geometry, platform::kDiskRead, drive, track, head,
                                        d.trackBuffer.data(), true, &tries);
    const std::span<const uint8_t> read(d.trackBuffer.data(), d.geometry.trackBytes);
    Tell(pass, journal::SideRead{drive, track, head, status, tries,
                                 status == 0 ? read : std::span<const uint8_t>()});
    if (status != 0) {
      if (!rescue || !MediaDamage(status)) DiskSideFailure(pc, status, track, head);
      // The line goes after the side's progress line, less its CR.
      note = RescueSide(pass, drive, track, head,
                        SideProgress(kReading, d.geometry, track, head).size() - 1);
    }
    if (rescue && track == 0 && head == 0) RememberIdentity(pass);
    if (StoreTrack(pc, pass.store, pass.settings, d.trackBuffer.data(), d.geometry.trackBytes) !=
        d.geometry.trackBytes) {
      FatalErrorOnSide(pc, track, head, "Cannot write to the buffer file");
    }
    return note;
  });
  pass.damage.readings = 1;
  pass.damage.inDrive = 1;
  // What the source holds from here on is for the compare to judge.
  pc.bios.ReadEnds(drive);
  RestoreParameterTable(pc, d.parameters);
  CloseBufferFile(pc, pass.store);
}

bool ComparePass(Pass& pass, DriveNumber drive, bool source) {
  platform::Machine& pc = pass.pc;
  Diskette& d = pass.diskette;
  const uint16_t bytes = d.geometry.trackBytes;
  bool any_difference = false;
  RewindStore(pass.store);
  InstallParameterTable(pc, d.parameters, d.geometry.sectorsPerTrack);
  // A further reading of the source holds only what it gave for certain: the
  // merge's other sectors came from readings no longer in the drive.
  std::optional<uint16_t> reading;
  if (source && pass.damage.inDrive != 1) {
    reading = pass.damage.inDrive;
    WriteLn(pc, "\r\nComparing this reading's sectors only: " +
                    std::to_string(NotGivenBy(pass.damage, d.geometry, *reading)) +
                    " from other readings not compared");
  } else if (!pass.damage.sectors.empty()) {
    WriteLn(pc, "\r\nComparing the recovered sectors only");
  }
  WalkTrackSides(pass, kComparing, [&](uint8_t track, uint8_t head) {
    const bool damaged = reading || SideDamaged(pass.damage, d.geometry, track, head);
    if (!damaged) {
      DiskTrackOp(pc, d.geometry, platform::kDiskRead, drive, track, head, d.trackBuffer.data(),
                  false);
    }
    if (FetchTrack(pc, pass.store, pass.settings, pass.counters, pass.compareBuffer.data(),
                   bytes) != bytes) {
      FatalErrorOnSide(pc, track, head, "Cannot read from the buffer file");
    }
    if (damaged) {
      OverlayDamage(pass.damage, d.geometry, track, head, pass.compareBuffer.data());
      if (!CompareRecovered(pass, drive, track, head, pass.compareBuffer.data(), reading)) {
        return std::string();
      }
    } else if (BytesEqual(d.trackBuffer.data(), pass.compareBuffer.data(), bytes)) {
      return std::string();
    }
    any_difference = true;
    return " - Error found on Track " + std::to_string(track) + ", Head " + std::to_string(head) +
           "\r\n";
  });
  if (any_difference) {
    platform::Console& console = pc.console;
    console.textAttr = static_cast<uint8_t>(console.textAttr | kBlink);
    WriteLn(pc, "\r\n" + PromptLine(Prompt::kCompareErrors));
    console.textAttr = static_cast<uint8_t>(console.textAttr & ~kBlink);
  }
  CloseBufferFile(pc, pass.store);
  RestoreParameterTable(pc, d.parameters);
  return any_difference;
}

}  // namespace mirrox
