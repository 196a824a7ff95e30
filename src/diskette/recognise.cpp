#include "diskette/recognise.h"

#include <cstring>

#include "diskette/bios_disk.h"
#include "platform/formats.h"
#include "shared/screen.h"
#include "shared/screen_texts.h"

namespace mirrox {

namespace {

// Byte offsets in the BIOS parameter block of a FAT boot sector; the media descriptor is a single
// byte.
constexpr size_t kBytesPerSectorField = 11;
constexpr size_t kTotalSectorsField = 19;
constexpr size_t kMediaField = 21;
constexpr size_t kSectorsPerTrackField = 24;
constexpr size_t kHeadsField = 26;

uint16_t Word(std::span<const uint8_t> buffer, size_t offset) {
  return static_cast<uint16_t>(buffer[offset] | buffer[offset + 1] << 8);
}

void ShowLabel(platform::Machine& pc, Diskette& d, DriveNumber drive) {
  d.sourceLabel = ReadVolumeLabel(pc, drive).substr(0, kLabelChars);
  const std::string description =
      d.sourceLabel.empty() ? "has no label" : ("is '" + d.sourceLabel + "'").substr(0, 20);
  WriteLn(pc, std::string("\r\nVolume in drive ") + DriveLetter(drive) + ": " + description);
}

}  // namespace

const platform::DisketteFormat* FormatOfBootSector(std::span<const uint8_t> boot) {
  if (boot.size() < platform::kSectorBytes ||
      Word(boot, kBytesPerSectorField) != platform::kSectorBytes) {
    return nullptr;
  }
  const platform::DisketteFormat* format = platform::FormatOfSize(
      static_cast<uint16_t>(Word(boot, kTotalSectorsField) / 2), boot[kMediaField]);
  const uint8_t heads = boot[kHeadsField];
  const uint8_t sectors = boot[kSectorsPerTrackField];
  // No transfer may go beyond the track buffers or the formatting list.
  if (!format || heads < 1 || heads > platform::kMaxHeads || sectors < 1 ||
      sectors > platform::MostSectorsClaimed(*format)) {
    return nullptr;
  }
  return format;
}

void RecogniseSource(platform::Machine& pc, Diskette& d, DriveNumber drive, bool show_label) {
  DiskGeometry& g = d.geometry;
  g.tracks = 0;
  g.heads = 0;
  g.totalSectors = 0;
  g.sectorsPerTrack = 1;
  std::memset(d.trackBuffer.data(), 0, 30);
  DiskTrackOp(pc, g, platform::kDiskRead, drive, 0, 0, d.trackBuffer.data(), false);
  const TrackBuffer& boot = d.trackBuffer;
  if (Word(boot, kBytesPerSectorField) != platform::kSectorBytes) {
    FatalError(pc, "Only 512 bytes/sector diskettes are supported");
  }
  const platform::DisketteFormat* format = FormatOfBootSector(boot);
  if (!format) FatalError(pc, "The source has a non-supported format");
  g.tracks = format->tracks;
  g.heads = boot[kHeadsField];
  g.sectorsPerTrack = boot[kSectorsPerTrackField];
  g.totalSectors = Word(boot, kTotalSectorsField);
  g.capacityBytes = uint32_t{g.totalSectors} * platform::kSectorBytes;
  g.trackBytes = static_cast<uint16_t>(g.sectorsPerTrack * platform::kSectorBytes);
  d.sourceLabel.clear();
  if (show_label) ShowLabel(pc, d, drive);
  WriteLn(pc, "\r\nCopying " + std::to_string(g.tracks) + " Tracks, " + std::to_string(g.heads) +
                  " Head(s), and " + std::to_string(g.sectorsPerTrack) +
                  " Sectors/Track (Capacity: " + std::to_string(g.totalSectors / 2) + " kb)");
}

std::string ReadVolumeLabel(platform::Machine& pc, DriveNumber drive) {
  const char letter = DriveLetter(drive);
  if (letter < 'A' || letter > 'Z') return "";
  std::string name;
  if (pc.dos.FindFirst(std::string(1, letter) + ":\\*.*", platform::Dos::kVolumeLabelAttribute,
                       name) != platform::kDosOk) {
    return "";
  }
  name = name.substr(0, kLabelChars);
  // DOS returns a label as a file name. The dot before a three-character ending goes and spaces
  // restore the 11 columns: "MYDISK.LBL" becomes "MYDISK  LBL".
  if (name.size() > 3 && name[name.size() - 4] == '.') {
    name.erase(name.size() - 4, 1);
    while (name.size() < 11) name.insert(name.size() - 3, 1, ' ');
  }
  return name;
}

bool CheckTarget(platform::Machine& pc, Diskette& d, DriveNumber drive, uint16_t* probe) {
  const DiskGeometry& g = d.geometry;
  InstallParameterTable(pc, d.parameters, g.sectorsPerTrack);
  uint8_t* buffer = d.trackBuffer.data();
  const uint16_t read_status = DiskTrackOp(pc, g, platform::kDiskRead, drive, 0, 0, buffer, true);
  const uint16_t write_status = DiskTrackOp(pc, g, platform::kDiskWrite, drive, 0, 0, buffer, true);
  RestoreParameterTable(pc, d.parameters);
  if (probe) *probe = write_status;
  const bool result =
      write_status != platform::kStatusWriteProtected && write_status != platform::kStatusNotReady;
  if (write_status == platform::kStatusWriteProtected) {
    WriteLn(pc, "\r\n" + PromptLine(Prompt::kTargetProtected));
  }
  if (write_status == platform::kStatusNotReady) {
    WriteLn(pc, "\r\n" + PromptLine(Prompt::kDriveNotReady, DriveLetter(drive)));
    WriteLn(pc, "Make sure a diskette is inserted into");
    WriteLn(pc, "the drive and the door is closed");
    return false;
  }
  if (Word(d.trackBuffer, kTotalSectorsField) != g.totalSectors ||
      Word(d.trackBuffer, kHeadsField) != g.heads ||
      Word(d.trackBuffer, kSectorsPerTrackField) != g.sectorsPerTrack || read_status != 0) {
    d.formatTarget = true;
  }
  return result;
}

}  // namespace mirrox
