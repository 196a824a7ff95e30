#pragma once
// The road to the diskette hardware: BIOS calls with retries, status texts,
// the patched parameter table, drive and format types, the removable query.

#include <cstdint>
#include <string>

#include "options/settings.h"

namespace mirrox {

struct Context;

uint16_t BiosDiskCall(Context& ctx, uint8_t function, DriveNumber drive, uint8_t head,
                      uint8_t track, uint8_t sector, uint8_t count, void* buffer);
uint16_t DiskTrackOp(Context& ctx, uint8_t operation, DriveNumber drive, uint8_t head,
                     uint8_t track, void* buffer, bool quiet);
std::string DiskStatusText(uint16_t status);
void PatchParameterTable(Context& ctx);
void RestoreParameterTable(Context& ctx);
// Installs the copy and makes it give the source's sectors per track.
void InstallParameterTable(Context& ctx);
uint8_t BiosGetModelByte(Context& ctx);
uint8_t BiosGetDriveType(Context& ctx, DriveNumber drive);
void BiosSetFormatType(Context& ctx, DriveNumber drive, uint8_t format_type);
uint16_t DosQueryRemovable(Context& ctx, DriveNumber drive);
uint16_t DosGetExtendedError(Context& ctx);

}  // namespace mirrox
