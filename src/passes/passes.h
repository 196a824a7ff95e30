#pragma once
// The read, compare and write passes and their progress line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diskette/diskette.h"
#include "passes/journal.h"
#include "platform/machine.h"
#include "store/damage.h"
#include "store/track_store.h"

namespace mirrox {

// What a pass works on.
struct Pass {
  platform::Machine& pc;
  const CopySettings& settings;
  Diskette& diskette;
  TrackStore& store;
  TierCounters& counters;
  TrackBuffer& compareBuffer;
  DamageRecord& damage;
  // Copy control's look for Escape between two track sides.
  std::function<void()> betweenSides;
  // Whoever watches the run hears what the pass did.
  journal::Sink journal;
};

// Tells the pass's watcher, if it has one.
void Tell(const Pass& pass, const journal::Event& event);

void ReadPass(Pass& pass, DriveNumber drive);
// Gives whether the diskette differed from the stored image. The `source`'s
// drive holds the last reading of it that went in: a sector that another
// reading gave is not compared with it, and the screen says how many.
bool ComparePass(Pass& pass, DriveNumber drive, bool source);
void WritePass(Pass& pass, DriveNumber drive);
// After a read under --rescue: the map of the damage and the line of what was recovered.
void ShowDamage(Pass& pass);
void SetFormatType(platform::Machine& pc, const DiskGeometry& geometry, DriveNumber drive);
bool BytesEqual(const uint8_t* a, const uint8_t* b, uint16_t count);
uint16_t KiloBytes(int32_t bytes);
int32_t PercentOf(int32_t part, int32_t whole);
std::string ProgressLine(std::string_view label, int width, int32_t byte_count,
                         uint32_t capacity_bytes);

// The progress line of a pass: its label and the width of its kilobytes.
struct ProgressLabel {
  const char* text;
  int width;
};

// The progress line shown once the side is done.
std::string SideProgress(const ProgressLabel& label, const DiskGeometry& g, uint8_t track,
                         uint8_t head);

// The work of a pass on one track side; what it gives is written after the
// side's progress line (a difference found, ending the line).
using SideWork = std::function<std::string(uint8_t track, uint8_t head)>;

// Every track side of the source's format, track outer and head inner: the
// work, the progress line (a line end before the first), the look for
// Escape; at the end the last line is ended unless the work ended it.
void WalkTrackSides(Pass& pass, const ProgressLabel& label, const SideWork& work);

// The first sector of the first side that the first reading read good,
// kept to tell a further reading of the same diskette from another one.
void RememberIdentity(Pass& pass);
// A further reading of the source under --rescue: the sectors still lost read
// again and merged. A reading of another diskette is refused with a line and
// changes nothing; gives whether the reading was taken.
bool ReadingPass(Pass& pass, DriveNumber drive);
// A side whose track read failed, read again sector by sector into the track
// buffer; its damage goes to the record. Gives the side's line when sectors
// stay lost, to be written at `column` (after the progress line).
std::string RescueSide(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head, size_t column);
// The line of a damaged side, " - Track 2, Head 1: sectors 4-5 lost (CRC data
// error)", ended, that fits the screen's width from `column` on: past it the
// list of sectors ends with "and N more"; where not even one group fits there,
// the line goes on a row of its own.
std::string SideLine(uint8_t track, uint8_t head, const std::vector<uint8_t>& lost, uint16_t status,
                     size_t column);
// The recovered sectors of a damaged side read one by one and compared with
// `image`, with a `reading` only those that reading gave; gives whether one
// differed or could not be read.
bool CompareRecovered(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head,
                      const uint8_t* image, std::optional<uint16_t> reading);
// The damaged sectors of a written side recorded on the target where it can;
// gives how many lost sectors it could not record.
uint16_t KeepSideDamage(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head);

}  // namespace mirrox
