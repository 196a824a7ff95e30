#pragma once
// What a --drive path is: one row per kind of medium, asked in turn. Each kind
// says whether a path is its own, why it cannot be used, how to open it, the
// drive it makes, and how the operator handles its diskettes.

#include <functional>
#include <memory>
#include <string>

#include "host/base/result.h"
#include "host/media/device_media.h"
#include "host/media/flux_board.h"
#include "platform/medium.h"

namespace mirrox::host {

// Where a medium tells a failure of the host under it, one line each
// ("copy.img: No space left on device"). A failed transfer reaches the program
// as its status; `unsaved` says that what the program wrote did not reach
// storage, which the program cannot see.
using Diagnostics = std::function<void(const std::string& line, bool unsaved)>;

enum class OperatorPolicy : uint8_t {
  // Files stacked on the drive: the next goes in whenever the screen asks.
  kImageStack,
  // One real drive: a person swaps its diskettes and the drive sees it.
  kPersonSwaps,
};

// Ends the run as a host error (exit 2) at the program's next service call,
// with one line saying why: another program holds the file the medium was
// about to write, so nothing is written.
using HostErrorEnd = std::function<void(const std::string& line)>;

// How a medium is opened in its drive.
struct MediumSetting {
  Diagnostics report;
  uint8_t driveType;
  HostErrorEnd hostError;
  // Under --rescue: a real drive leaves the retries to the program for the run.
  bool rescue = false;
  // The drive it goes in (0 for A:), and the cable of a flux board's drives:
  // a board's drive is unit 0 for A: and unit 1 for the others unless named.
  uint8_t drive = 0;
  FluxBus fluxBus = FluxBus::kIbmPc;
};

struct MediumKind {
  enum class Id : uint8_t { kFluxBoard, kFloppyDrive, kBlockDevice, kArchiveFile, kRawImage };
  Id id;
  const char* name;
  bool (*claims)(const std::string& path);
  // Why the path cannot be mounted.
  Result<> (*check)(const std::string& path);
  std::unique_ptr<platform::Medium> (*open)(const std::string& path, const MediumSetting& setting);
  OperatorPolicy policy;
  // The type of the drive that holds it: its own for a real drive, else `given`.
  uint8_t (*driveType)(const std::string& path, uint8_t given);
  // A drive of a fixed disk, which the program refuses by its own check.
  bool (*fixed)(const std::string& path);
  // The real drive it is; kNone for a file.
  DeviceKind device;
  // What the run holds for the drive given `path`, which no two drives may
  // share: the file itself, however named; a flux board's device and unit.
  std::string (*held)(const std::string& path, uint8_t drive);
};

// The first kind that claims the path; the last row claims every path.
const MediumKind& KindOf(const std::string& path);
std::unique_ptr<platform::Medium> OpenMedium(const std::string& path, const MediumSetting& setting);

// How a record of the run names the kind of what a path holds: the kind's
// name, an archive's format ("ImageDisk").
std::string KindNameOf(const std::string& path);

// The real drive a path names, for watching its disk changes; of kind kNone
// for a file.
RealDrive RealDriveOf(const std::string& path);
// A drive of the floppy driver that has a drive behind it: what drives A: and
// B: are when the options leave them out.
bool AttachedFloppyDrive(const std::string& path);

// Whether a diskette turns in the real drive `drive` (0 for A:) given
// `path`, for a kind that tells it only by looking (a flux board's index);
// true where it cannot look.
bool DisketteTurns(const std::string& path, uint8_t drive);

// The run's end lets go of what the media kinds hold for the whole run (a
// flux board's line), once their media are gone.
void ReleaseMediaKinds();

}  // namespace mirrox::host
