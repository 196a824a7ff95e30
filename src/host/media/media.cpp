#include "host/media/media.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/base/signals.h"
#include "host/media/archive_medium.h"
#include "host/media/block_medium.h"
#include "host/media/board_medium.h"
#include "host/media/board_paths.h"
#include "host/media/device_media.h"
#include "host/media/floppy_medium.h"
#include "host/media/image_medium.h"
#include "host/media/kernel.h"

namespace mirrox::host {

namespace {

// Claims whatever the earlier rows left, so its row must stay last: placed before the archives, it
// would take them as raw images.
bool AnyPath(const std::string&) {
  return true;
}

// A file or a block device does not tell a drive type here, so the configured one stands.
uint8_t GivenType(const std::string&, uint8_t given) {
  return given;
}

bool NeverFixed(const std::string&) {
  return false;
}

std::string ThePath(const std::string& path, uint8_t) {
  return path;
}

// Where the boards plugged in are found.
constexpr const char* kSysfsRoot = "/sys";
constexpr uint32_t kSecondsPerMinute = 60;

Result<std::string> BoardDeviceOf(const std::string& path) {
  const Result<BoardPath> board = ParseBoardPath(path);
  if (!board) return board.Failed();
  return BoardDevice(*board, kSysfsRoot);
}

// The board is asked who it is and nothing else: no drive is touched.
Result<> CheckFluxBoard(const std::string& path) {
  const Result<std::string> device = BoardDeviceOf(path);
  if (!device) return device.Failed();
  // The device found is named; the one given is in the path already.
  const std::string found = ParseBoardPath(path)->device.empty() ? *device + ": " : "";
  Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(*device);
  if (!line) return Failure{found + line.Reason()};
  FluxBoard board(std::move(*line));
  if (const Result<BoardInfo> info = board.Identify(); !info) return Failure{found + info.Reason()};
  return {};
}

std::unique_ptr<platform::Medium> OpenFluxBoard(const std::string& path,
                                                const MediumSetting& setting) {
  const Result<BoardPath> board = ParseBoardPath(path);
  const Result<std::string> device = BoardDeviceOf(path);
  Result<std::shared_ptr<BoardDrives>> drives =
      device ? BoardDrives::Shared(*device, setting.fluxBus) : device.Failed();
  BoardSetting board_setting{path,
                             board ? UnitOf(*board, setting.drive) : uint8_t{0},
                             setting.driveType,
                             setting.rescue,
                             setting.hostError,
                             [report = setting.report](const std::string& line) {
                               if (report) report(line, true);
                             }};
  return std::make_unique<BoardMedium>(std::move(drives), std::move(board_setting));
}

// A board's drive is its device, however named, and its unit on the cable.
std::string HeldBoardDrive(const std::string& path, uint8_t drive) {
  const Result<BoardPath> board = ParseBoardPath(path);
  const Result<std::string> device = BoardDeviceOf(path);
  if (!board || !device) return path;
  std::error_code error;
  const std::string canonical = std::filesystem::weakly_canonical(*device, error).string();
  return (error ? *device : canonical) + "#" + std::to_string(UnitOf(*board, drive));
}

std::unique_ptr<platform::Medium> OpenImage(const std::string& path, const MediumSetting& setting) {
  return std::make_unique<ImageMedium>(path, setting.report, setting.hostError);
}

std::unique_ptr<platform::Medium> OpenArchive(const std::string& path,
                                              const MediumSetting& setting) {
  return std::make_unique<ArchiveMedium>(
      path, setting.driveType,
      [path, report = setting.report](const std::string& problem) {
        if (report) report(path + ": not saved: " + problem, true);
      },
      [] { return EndingSignals::Arrived() != 0; },
      [path, report = setting.report](const std::string& line) {
        if (report) report(path + ": " + line, false);
      },
      setting.hostError, setting.rescue);
}

bool IsFloppyDrive(const std::string& path) {
  return DeviceKindOf(path) == DeviceKind::kFloppyDrive;
}

bool IsBlockDevice(const std::string& path) {
  return DeviceKindOf(path) == DeviceKind::kBlockDevice;
}

Result<> CheckFloppyDrive(const std::string& path) {
  return CheckDevice(SystemKernel(), path, DeviceKind::kFloppyDrive);
}

Result<> CheckBlockDevice(const std::string& path) {
  return CheckDevice(SystemKernel(), path, DeviceKind::kBlockDevice);
}

std::unique_ptr<platform::Medium> OpenFloppyDrive(const std::string& path,
                                                  const MediumSetting& setting) {
  // Lines from this medium are reported as unsaved, and go out as they come, without the path in
  // front.
  return std::make_unique<FloppyMedium>(
      SystemKernel(), path, setting.driveType,
      [report = setting.report](const std::string& line) {
        if (report) report(line, true);
      },
      setting.hostError, setting.rescue);
}

std::unique_ptr<platform::Medium> OpenBlockDevice(const std::string& path,
                                                  const MediumSetting& setting) {
  // Two reporters go in, in this order: the first for lines that lose no data, the second for
  // writes that did not reach storage. Swapping them would still compile but turn the meaning
  // round.
  return std::make_unique<BlockMedium>(
      SystemKernel(), BlockDevice{path, SysfsOf(path),
                                  [report = setting.report](const std::string& line) {
                                    if (report) report(line, false);
                                  },
                                  [report = setting.report](const std::string& line) {
                                    if (report) report(line, true);
                                  }});
}

uint8_t FloppyDriverType(const std::string& path, uint8_t given) {
  return DeviceDriveType(SystemKernel(), path, DeviceKind::kFloppyDrive, given);
}

bool FixedBlockDevice(const std::string& path) {
  return DeviceIsFixed(SystemKernel(), path, DeviceKind::kBlockDevice);
}

// Asked in order: the first row that claims a path takes it.
const std::array<MediumKind, 5> kMediumKinds = {{
    {MediumKind::Id::kFluxBoard, "flux board", IsBoardPath, CheckFluxBoard, OpenFluxBoard,
     OperatorPolicy::kPersonSwaps, GivenType, NeverFixed, DeviceKind::kFluxBoard, HeldBoardDrive},
    {MediumKind::Id::kFloppyDrive, "floppy drive", IsFloppyDrive, CheckFloppyDrive, OpenFloppyDrive,
     OperatorPolicy::kPersonSwaps, FloppyDriverType, NeverFixed, DeviceKind::kFloppyDrive, ThePath},
    {MediumKind::Id::kBlockDevice, "block device", IsBlockDevice, CheckBlockDevice, OpenBlockDevice,
     OperatorPolicy::kPersonSwaps, GivenType, FixedBlockDevice, DeviceKind::kBlockDevice, ThePath},
    {MediumKind::Id::kArchiveFile, "archive file", ArchiveMedium::Claims, ArchiveMedium::Check,
     OpenArchive, OperatorPolicy::kImageStack, GivenType, NeverFixed, DeviceKind::kNone, ThePath},
    {MediumKind::Id::kRawImage, "raw image", AnyPath, ImageMedium::Check, OpenImage,
     OperatorPolicy::kImageStack, GivenType, NeverFixed, DeviceKind::kNone, ThePath},
}};

}  // namespace

// The answer refers into the constant table, not into the vector, so it stays valid when later
// decisions make the vector grow.
const MediumKind& KindOf(const std::string& path) {
  // Each path's kind is decided once, at its first lookup (the check at the
  // start of the run): a later read that fails can never make an archive a
  // raw image to be written over. The decisions lie in path order in one
  // vector: a /M stack of a thousand targets makes a thousand of them, which
  // a tree's nodes would double.
  using Decision = std::pair<std::string, const MediumKind*>;
  static std::vector<Decision> decided;
  // Finds the path's decision or, if it has none, the place where inserting one keeps the order
  // that this search relies on.
  auto at = std::lower_bound(decided.begin(), decided.end(), path,
                             [](const Decision& d, const std::string& p) { return d.first < p; });
  if (at != decided.end() && at->first == path) return *at->second;
  const MediumKind* kind = &kMediumKinds.back();
  for (const MediumKind& candidate : kMediumKinds) {
    if (candidate.claims(path)) {
      kind = &candidate;
      break;
    }
  }
  // A claims function must not call KindOf: an insertion during the loop would leave `at` invalid
  // here.
  decided.insert(at, {path, kind});
  return *kind;
}

std::unique_ptr<platform::Medium> OpenMedium(const std::string& path,
                                             const MediumSetting& setting) {
  return KindOf(path).open(path, setting);
}

std::string KindNameOf(const std::string& path) {
  const MediumKind& kind = KindOf(path);
  if (kind.id != MediumKind::Id::kArchiveFile) return kind.name;
  const archives::ArchiveFormat* format = ArchiveMedium::FormatOf(path);
  return format ? format->name : kind.name;
}

RealDrive RealDriveOf(const std::string& path) {
  const DeviceKind kind = KindOf(path).device;
  const bool block = kind == DeviceKind::kFloppyDrive || kind == DeviceKind::kBlockDevice;
  return {path, kind, block ? SysfsOf(path) : ""};
}

bool AttachedFloppyDrive(const std::string& path) {
  // The kind is tested first, so a path of another kind never reaches the floppy driver query.
  return KindOf(path).device == DeviceKind::kFloppyDrive &&
         FloppyDriveType(SystemKernel(), path) != kNoFloppyDrive;
}

bool DisketteTurns(const std::string& path, uint8_t drive) {
  if (KindOf(path).device != DeviceKind::kFluxBoard) return true;
  const Result<BoardPath> board = ParseBoardPath(path);
  const Result<std::string> device = BoardDeviceOf(path);
  const std::shared_ptr<BoardDrives> drives = device ? BoardDrives::Find(*device) : nullptr;
  if (!board || !drives) return true;
  uint16_t slowest = UINT16_MAX;
  for (const platform::DriveTypeRow& row : platform::kDriveTypes) {
    slowest = std::min(slowest, row.rpm);
  }
  const auto ticks = static_cast<uint32_t>(static_cast<double>(drives->SampleHz()) *
                                           kSecondsPerMinute / slowest * kEmptyDriveRevolutions);
  const Result<bool> turns = drives->Turns(UnitOf(*board, drive), ticks);
  return !turns || *turns;
}

void ReleaseMediaKinds() {
  BoardDrives::ReleaseShared();
}

}  // namespace mirrox::host
