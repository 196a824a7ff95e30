#include "diskette/bios_disk.h"

#include <array>
#include <cstring>
#include <utility>

#include "shared/screen.h"

namespace mirrox {

namespace {

constexpr int kAttempts = 4;
constexpr uint8_t kResetDrive = 0;
constexpr uint8_t kLastSectorByte = 4;

constexpr std::array<std::pair<uint16_t, const char*>, 14> kStatusTexts = {{
    {platform::kStatusOk, "No error"},
    {platform::kStatusInvalidCommand, "Invalid command"},
    {platform::kStatusAddressMark, "Address mark not found"},
    {platform::kStatusWriteProtected, "Write attempted on write-protected disk"},
    {platform::kStatusSectorNotFound, "Sector not found"},
    {platform::kStatusDisketteRemoved, "Diskette removed from drive"},
    {platform::kStatusDmaOverrun, "DMA overrun"},
    {platform::kStatusDmaBoundary, "DMA across 64K boundary"},
    {platform::kStatusBadMediaType, "Bad media type"},
    {platform::kStatusCrcError, "CRC data error"},
    {platform::kStatusControllerFailure, "Controller failure"},
    {platform::kStatusSeekFailure, "Seek failure"},
    {platform::kStatusNotReady, "Drive not ready"},
    {platform::kStatusSenseFailed, "Sense operation failed"},
}};

// Follows each change of the parameter vector, so that the BIOS sets up the controller from the
// table now in force.
void ResetDisketteSystem(platform::Machine& pc) {
  pc.bios.Diskette(platform::kDiskReset, kResetDrive, 0, 0, 0, 0, nullptr);
}

}  // namespace

uint16_t BiosDiskCall(platform::Machine& pc, uint8_t function, DriveNumber drive, uint8_t track,
                      uint8_t head, uint8_t sector, uint8_t count, void* buffer, uint8_t* tries) {
  platform::Bios& bios = pc.bios;
  uint16_t status = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (tries) *tries = static_cast<uint8_t>(attempt + 1);
    bios.Diskette(function, drive, track, head, sector, count, buffer);
    status = bios.Diskette(platform::kDiskStatus, drive, 0, 0, 0, 0, nullptr);
    if (status == 0) return 0;
    bios.Diskette(platform::kDiskReset, drive, 0, 0, 0, 0, nullptr);
  }
  return status;
}

uint16_t DiskTrackOp(platform::Machine& pc, const DiskGeometry& geometry, uint8_t operation,
                     DriveNumber drive, uint8_t track, uint8_t head, void* buffer, bool quiet,
                     uint8_t* tries) {
  const uint16_t status =
      BiosDiskCall(pc, operation, drive, track, head, 1, geometry.sectorsPerTrack, buffer, tries);
  if (status == 0 || quiet) return status;
  DiskSideFailure(pc, status, track, head);
}

void DiskSideFailure(platform::Machine& pc, uint16_t status, uint8_t track, uint8_t head) {
  FatalErrorOnSide(pc, track, head,
                   DiskStatusText(status) + " (Cylinder: " + std::to_string(track) +
                       ", Head: " + std::to_string(head) + ")");
}

uint16_t BiosReadSector(platform::Machine& pc, DriveNumber drive, uint8_t track, uint8_t head,
                        uint8_t sector, void* buffer, bool& deleted) {
  platform::Bios& bios = pc.bios;
  // The order matters: the mark and the status both belong to this read, and the reset after a
  // failure comes only when both have been taken.
  bios.ReadSectorNoSkip(drive, track, head, sector, buffer);
  deleted = bios.DeletedMarkSeen();
  const uint16_t status = bios.Diskette(platform::kDiskStatus, drive, 0, 0, 0, 0, nullptr);
  if (status != 0) bios.Diskette(platform::kDiskReset, drive, 0, 0, 0, 0, nullptr);
  return status;
}

bool MediaDamage(uint16_t status) {
  return status == platform::kStatusAddressMark || status == platform::kStatusSectorNotFound ||
         status == platform::kStatusCrcError;
}

std::string DiskStatusText(uint16_t status) {
  for (const auto& [code, text] : kStatusTexts) {
    if (code == status) return text;
  }
  // A status missing from the table is shown as its decimal number.
  return "Unknown error occured (" + std::to_string(status) + ")";
}

void PatchParameterTable(platform::Machine& pc, DisketteState& state) {
  // A second call must change nothing: it would save the address of the copy as the original, and
  // a later restore would leave the vector pointing at the copy.
  if (state.savedParameterVector) return;
  state.savedParameterVector = pc.dos.GetVector(platform::Bios::kParameterVector);
  // The copy is filled before the vector points to it, so the BIOS never finds an empty table.
  std::memcpy(state.parameterTableCopy.data(), state.savedParameterVector,
              state.parameterTableCopy.size());
  pc.dos.SetVector(platform::Bios::kParameterVector, state.parameterTableCopy.data());
  ResetDisketteSystem(pc);
}

// Does nothing unless a copy is installed, so ExitCleanup can call it at any end. Clearing the
// saved vector last allows a new installation later.
void RestoreParameterTable(platform::Machine& pc, DisketteState& state) {
  if (!state.savedParameterVector) return;
  pc.dos.SetVector(platform::Bios::kParameterVector, state.savedParameterVector);
  ResetDisketteSystem(pc);
  state.savedParameterVector = nullptr;
}

void InstallParameterTable(platform::Machine& pc, DisketteState& state, uint8_t sectors_per_track) {
  PatchParameterTable(pc, state);
  // Written after the patch, because a first installation copies the original table over this
  // byte. On later calls only this byte changes.
  state.parameterTableCopy[kLastSectorByte] = sectors_per_track;
}

uint8_t BiosGetModelByte(platform::Machine& pc) {
  const uint8_t* table = nullptr;
  uint8_t ah = 0;
  // The table is read only when the configuration call succeeded; otherwise the model byte comes
  // from its fixed place in ROM.
  if (!pc.bios.SystemConfiguration(table, ah) || ah == platform::Bios::kSystemInvalidCommand) {
    return pc.bios.ModelByteAtFFFE();
  }
  return table[platform::Bios::kConfigModelByte];
}

uint8_t BiosGetDriveType(platform::Machine& pc, DriveNumber drive) {
  // First-generation machines are taken to have 360K drives, and the BIOS is not asked for the
  // type.
  if (platform::Bios::FirstGeneration(BiosGetModelByte(pc))) return platform::k360;
  uint8_t type = 0;
  pc.bios.DriveParameters(drive, type);
  return type;
}

void BiosSetFormatType(platform::Machine& pc, DriveNumber drive, uint8_t format_type) {
  // On first-generation machines the call is left out and the caller is not told.
  if (platform::Bios::FirstGeneration(BiosGetModelByte(pc))) return;
  pc.bios.SetFormatType(drive, format_type);
}

uint16_t DosQueryRemovable(platform::Machine& pc, DriveNumber drive) {
  uint16_t ax = 0;
  // DOS counts drives from 1 here, as 0 means the default drive: drive 0 is passed as 1. On
  // failure the extended error code is returned in place of the answer.
  if (pc.dos.IoctlIsRemovable(static_cast<uint8_t>(drive + 1), ax)) return ax;
  return DosGetExtendedError(pc);
}

uint16_t DosGetExtendedError(platform::Machine& pc) {
  return pc.dos.GetExtendedError();
}

}  // namespace mirrox
