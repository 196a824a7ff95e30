#include <array>

#include "diskette/bios_disk.h"
#include "passes/passes.h"
#include "platform/formats.h"
#include "shared/screen.h"

namespace mirrox {

namespace {
constexpr ProgressLabel kWriting = {"  Writing... ", 6};
constexpr size_t kFormattingEntries = platform::kMaxSectorsPerTrack;
constexpr uint8_t kSizeCode512 = 2;

using FormattingList = std::array<platform::AddressField, kFormattingEntries>;

// The format type the source's kind of diskette takes in a drive of this type;
// 0 for a type the machine does not know.
uint8_t FormatTypeFor(uint8_t drive_type, const DiskGeometry& g) {
  if (!platform::DriveTypeOf(drive_type)) return 0;
  const platform::DisketteFormat& format = platform::FormatOfShape(g.tracks, g.sectorsPerTrack);
  // Drive types count from 1 and the array from 0, so the check above has to stop type 0 before
  // the subtraction.
  return format.formatType[drive_type - 1u];
}

void FormatTrackSide(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head,
                     FormattingList& list) {
  Diskette& d = pass.diskette;
  for (uint8_t k = 1; k <= d.geometry.sectorsPerTrack; ++k) {
    list[k - 1u] = platform::AddressField{track, head, k, kSizeCode512};
  }
  DiskTrackOp(pass.pc, d.geometry, platform::kDiskFormat, drive, track, head, list.data(), false);
  Tell(pass, journal::SideFormatted{drive, track, head});
  DiskTrackOp(pass.pc, d.geometry, platform::kDiskVerify, drive, track, head, d.trackBuffer.data(),
              false);
}

// Format when asked, fetch the image, write it, verify when asked.
// Gives how many lost sectors the target could not record as such.
uint16_t WriteTrackSide(Pass& pass, DriveNumber drive, uint8_t track, uint8_t head,
                        FormattingList& list) {
  platform::Machine& pc = pass.pc;
  Diskette& d = pass.diskette;
  uint8_t* buffer = d.trackBuffer.data();
  if (d.formatTarget) FormatTrackSide(pass, drive, track, head, list);
  if (FetchTrack(pc, pass.store, pass.settings, pass.counters, buffer, d.geometry.trackBytes) !=
      d.geometry.trackBytes) {
    FatalErrorOnSide(pc, track, head, "Read error from the buffer file");
  }
  const bool damaged = SideDamaged(pass.damage, d.geometry, track, head);
  if (damaged) OverlayDamage(pass.damage, d.geometry, track, head, buffer);
  DiskTrackOp(pc, d.geometry, platform::kDiskWrite, drive, track, head, buffer, false);
  Tell(pass, journal::SideWritten{drive, track, head,
                                  std::span<const uint8_t>(buffer, d.geometry.trackBytes)});
  if (pass.settings.verifyWrites) {
    DiskTrackOp(pc, d.geometry, platform::kDiskVerify, drive, track, head, buffer, false);
  }
  return damaged ? KeepSideDamage(pass, drive, track, head) : 0;
}

}  // namespace

void SetFormatType(platform::Machine& pc, const DiskGeometry& geometry, DriveNumber drive) {
  // An unknown drive type comes back as format type 0 and ends in the fatal error, before anything
  // is written.
  const uint8_t format_type = FormatTypeFor(BiosGetDriveType(pc, drive), geometry);
  if (format_type == 0) FatalError(pc, "Target drive is an unknown type");
  BiosSetFormatType(pc, drive, format_type);
}

void WritePass(Pass& pass, DriveNumber drive) {
  platform::Machine& pc = pass.pc;
  Diskette& d = pass.diskette;
  FormattingList list{};
  RewindStore(pass.store);
  InstallParameterTable(pc, d.parameters, d.geometry.sectorsPerTrack);
  if (d.formatTarget) WriteLn(pc, "\r\nFormatting while copying");
  if (pass.settings.verifyWrites) WriteLn(pc, "\r\nVerifying while writing");
  SetFormatType(pc, d.geometry, drive);
  uint32_t not_original = 0;
  // An end before the last track side leaves the host an unfinished copy.
  pc.bios.CopyBegins(drive);
  WalkTrackSides(pass, kWriting, [&](uint8_t track, uint8_t head) {
    // Sums the lost sectors the target refused to mark; the empty string returned below means the
    // side has no message of its own.
    not_original += WriteTrackSide(pass, drive, track, head, list);
    return std::string();
  });
  pc.bios.CopyEnds(drive);
  if (not_original > 0) {
    WriteLn(pc, "\r\n" + std::to_string(not_original) +
                    (not_original == 1 ? " sector" : " sectors") +
                    " of this copy not the original: the target cannot mark them bad");
  }
  CloseBufferFile(pc, pass.store);
  RestoreParameterTable(pc, d.parameters);
}

}  // namespace mirrox
