#pragma once
// The program's own account of a run, event by event, for whoever watches it
// (the host's report, picture and lines): what was recognised, how each side
// and sector of the source read, each target taken, refused or written, and
// how the run ended. Telling an event changes nothing in the program.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/bios.h"
#include "shared/records.h"
#include "store/damage.h"
#include "store/track_store.h"

namespace mirrox::journal {

// A copy cycle begins; with no copy made yet it reads the source.
struct CycleBegins {
  uint16_t copiesMade;
  DriveNumber source;
  DriveNumber target;
};

struct SourceRecognised {
  DriveNumber drive;
  DiskGeometry geometry;
  bool rescue;  // it is read past its damage
};

// The reads that follow are of this reading of the source, from 1.
struct ReadingBegins {
  DriveNumber drive;
  uint16_t reading;
};

// A track side of the source read whole: its status once the BIOS calls'
// tries are over, how many there were, and the bytes when it read good.
struct SideRead {
  DriveNumber drive;
  uint8_t track, head;
  uint16_t status;
  uint8_t attempts;
  std::span<const uint8_t> bytes;
};

// One sector of the source read alone, once: a rescue's read of it, or the
// check that a further reading is of the same diskette.
struct SectorRead {
  DriveNumber drive;
  uint8_t track, head, sector;
  uint16_t status;
  std::span<const uint8_t> bytes;
};

// The readings are over: every damaged sector as their merge left it.
struct SourceRead {
  DriveNumber drive;
  std::span<const DamagedSector> damage;
  uint16_t readings;
  bool rescue;
};

// The probe of a target before its write pass: taken, or refused with the
// status of its write (write-protected, not ready).
struct TargetChecked {
  DriveNumber drive;
  bool accepted;
  uint16_t status;
};

// A track side of the target laid out anew, or written with these bytes.
struct SideFormatted {
  DriveNumber drive;
  uint8_t track, head;
};
struct SideWritten {
  DriveNumber drive;
  uint8_t track, head;
  std::span<const uint8_t> bytes;
};

// A target written whole (and compared, when asked), with its figures;
// `differences` when this cycle's compares (the source's or the target's) found any.
struct CopyDone {
  DriveNumber drive;
  bool verified;
  bool compared;
  bool differences;
  TierCounters fetched;
  uint16_t trackBytes;
  int32_t readSeconds;
  int32_t writeSeconds;
};

enum class EndCause : uint8_t {
  kDeclined,     // the operator declined another copy
  kError,        // a fatal error, its message said
  kEscape,       // the operator confirmed Escape
  kSyntaxError,  // the command line was refused, or help was asked for
  kInternal,     // an end the program did not foresee
};

// However the program ends, before its exit chain. `where` is the diskette
// call that failed last, for an error that a transfer's failure caused.
struct ProgramEnds {
  int exitCode;
  EndCause cause;
  std::string message;
  std::optional<platform::DisketteCall> where;
  bool differencesFound;  // a compare of the run found differences
  bool sectorsLeftLost;   // a copy was made with sectors no reading recovered
};

using Event =
    std::variant<CycleBegins, SourceRecognised, ReadingBegins, SideRead, SectorRead, SourceRead,
                 TargetChecked, SideFormatted, SideWritten, CopyDone, ProgramEnds>;
using Sink = std::function<void(const Event&)>;

}  // namespace mirrox::journal
