#include "diskette/recognise.h"

#include <array>
#include <cstring>

#include "control/context.h"
#include "control/program.h"
#include "diskette/bios_disk.h"

namespace mirrox {

namespace {

struct SizeRow {
  uint16_t kiloBytes;
  uint8_t mediaDescriptor;
  uint8_t tracks;
};

constexpr std::array<SizeRow, 7> kSizeTable = {{
    {160, 0xFE, 40},
    {180, 0xFC, 40},
    {320, 0xFF, 40},
    {360, 0xFD, 40},
    {720, 0xF9, 80},
    {1200, 0xF9, 80},
    {1440, 0xF0, 80},
}};

// What the buffers and the formatting list can hold.
constexpr uint8_t kMaxHeads = 2;
constexpr uint8_t kMaxSectorsPerTrack = 18;

constexpr size_t kBytesPerSectorField = 11;
constexpr size_t kTotalSectorsField = 19;
constexpr size_t kMediaField = 21;
constexpr size_t kSectorsPerTrackField = 24;
constexpr size_t kHeadsField = 26;

uint16_t Word(const TrackBuffer& buffer, size_t offset) {
  return static_cast<uint16_t>(buffer[offset] | buffer[offset + 1] << 8);
}

uint8_t TracksFor(uint16_t kilo_bytes, uint8_t media) {
  for (const SizeRow& row : kSizeTable) {
    if (row.kiloBytes == kilo_bytes && row.mediaDescriptor == media) return row.tracks;
  }
  return 0;
}

}  // namespace

void RecogniseSource(Context& ctx, DriveNumber drive) {
  DiskGeometry& g = ctx.geometry;
  g.tracks = 0;
  g.heads = 0;
  g.totalSectors = 0;
  g.sectorsPerTrack = 1;
  std::memset(ctx.trackBuffer.data(), 0, 30);
  DiskTrackOp(ctx, platform::kDiskRead, drive, 0, 0, ctx.trackBuffer.data(), false);
  const TrackBuffer& boot = ctx.trackBuffer;
  if (Word(boot, kBytesPerSectorField) != 512) {
    FatalError(ctx, "Only 512 bytes/sector diskettes are supported");
  }
  g.tracks =
      TracksFor(static_cast<uint16_t>(Word(boot, kTotalSectorsField) / 2), boot[kMediaField]);
  const uint8_t heads = boot[kHeadsField];
  const uint8_t sectors = boot[kSectorsPerTrackField];
  // No transfer may go beyond the track buffers or the formatting list.
  if (g.tracks == 0 || heads < 1 || heads > kMaxHeads || sectors < 1 ||
      sectors > kMaxSectorsPerTrack) {
    FatalError(ctx, "The source has a non-supported format");
  }
  g.heads = heads;
  g.sectorsPerTrack = sectors;
  g.totalSectors = Word(boot, kTotalSectorsField);
  g.capacityBytes = uint32_t{g.totalSectors} * 512;
  g.trackBytes = static_cast<uint16_t>(g.sectorsPerTrack * 512);
  ctx.sourceLabel.clear();
  if (ctx.settings.showLabel) {
    ctx.sourceLabel = ReadVolumeLabel(ctx, drive).substr(0, 20);
    const std::string description =
        ctx.sourceLabel.empty() ? "has no label" : ("is '" + ctx.sourceLabel + "'").substr(0, 20);
    WriteLn(ctx, std::string("\r\nVolume in drive ") + DriveLetter(drive) + ": " + description);
  }
  WriteLn(ctx, "\r\nCopying " + std::to_string(g.tracks) + " Tracks, " + std::to_string(g.heads) +
                   " Head(s), and " + std::to_string(g.sectorsPerTrack) +
                   " Sectors/Track (Capacity: " + std::to_string(g.totalSectors / 2) + " kb)");
}

std::string ReadVolumeLabel(Context& ctx, DriveNumber drive) {
  const auto letter = static_cast<char>(drive + 65);
  if (letter < 'A' || letter > 'Z') return "";
  std::string name;
  if (ctx.pc.dos.FindFirst(std::string(1, letter) + ":\\*.*", platform::Dos::kVolumeLabelAttribute,
                           name) != 0) {
    return "";
  }
  name = name.substr(0, 20);
  if (name.size() > 3 && name[name.size() - 4] == '.') {
    name.erase(name.size() - 4, 1);
    while (name.size() < 11) name.insert(name.size() - 3, 1, ' ');
  }
  return name;
}

bool CheckTarget(Context& ctx, DriveNumber drive) {
  InstallParameterTable(ctx);
  uint8_t* buffer = ctx.trackBuffer.data();
  const uint16_t read_status = DiskTrackOp(ctx, platform::kDiskRead, drive, 0, 0, buffer, true);
  const uint16_t write_status = DiskTrackOp(ctx, platform::kDiskWrite, drive, 0, 0, buffer, true);
  RestoreParameterTable(ctx);
  const bool result =
      write_status != platform::kStatusWriteProtected && write_status != platform::kStatusNotReady;
  if (write_status == platform::kStatusWriteProtected) {
    WriteLn(ctx, "\r\nTarget diskette is write-protected");
  }
  if (write_status == platform::kStatusNotReady) {
    WriteLn(ctx, std::string("\r\nDrive ") + DriveLetter(drive) + ": not ready");
    WriteLn(ctx, "Make sure a diskette is inserted into");
    WriteLn(ctx, "the drive and the door is closed");
    return false;
  }
  const DiskGeometry& g = ctx.geometry;
  if (Word(ctx.trackBuffer, kTotalSectorsField) != g.totalSectors ||
      Word(ctx.trackBuffer, kHeadsField) != g.heads ||
      Word(ctx.trackBuffer, kSectorsPerTrackField) != g.sectorsPerTrack || read_status != 0) {
    ctx.formatTarget = true;
  }
  return result;
}

}  // namespace mirrox
