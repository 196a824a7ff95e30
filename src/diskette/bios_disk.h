#pragma once
// The road to the diskette hardware: BIOS calls with retries, status texts,
// the patched parameter table, drive and format types, the removable query.

#include <cstdint>
#include <string>

#include "diskette/diskette.h"
#include "platform/machine.h"

namespace mirrox {

// With `tries`, how many times the call was made before it ended.
uint16_t BiosDiskCall(platform::Machine& pc, uint8_t function, DriveNumber drive, uint8_t track,
                      uint8_t head, uint8_t sector, uint8_t count, void* buffer,
                      uint8_t* tries = nullptr);
// One whole track side of the source's format; a failure that is not quiet ends
// the program with the status text and the side's address.
uint16_t DiskTrackOp(platform::Machine& pc, const DiskGeometry& geometry, uint8_t operation,
                     DriveNumber drive, uint8_t track, uint8_t head, void* buffer, bool quiet,
                     uint8_t* tries = nullptr);
// The end of the program for a track side that cannot be transferred.
[[noreturn]] void DiskSideFailure(platform::Machine& pc, uint16_t status, uint8_t track,
                                  uint8_t head);
// One attempt at one sector as a rescue reads it, without the skip flag, the
// status as function 01h gives it and a reset after a failure; `deleted` tells
// a deleted-data mark. The bytes of a CRC error stay in the buffer.
uint16_t BiosReadSector(platform::Machine& pc, DriveNumber drive, uint8_t track, uint8_t head,
                        uint8_t sector, void* buffer, bool& deleted);
// A status that the diskette's surface gives (no mark, no sector, a CRC error),
// not the drive or the controller.
bool MediaDamage(uint16_t status);
std::string DiskStatusText(uint16_t status);
void PatchParameterTable(platform::Machine& pc, DisketteState& state);
void RestoreParameterTable(platform::Machine& pc, DisketteState& state);
// Installs the copy and makes it give the source's sectors per track.
void InstallParameterTable(platform::Machine& pc, DisketteState& state, uint8_t sectors_per_track);
uint8_t BiosGetModelByte(platform::Machine& pc);
uint8_t BiosGetDriveType(platform::Machine& pc, DriveNumber drive);
void BiosSetFormatType(platform::Machine& pc, DriveNumber drive, uint8_t format_type);
uint16_t DosQueryRemovable(platform::Machine& pc, DriveNumber drive);
uint16_t DosGetExtendedError(platform::Machine& pc);

}  // namespace mirrox
