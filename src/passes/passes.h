#pragma once
// The read, compare and write passes and their progress line.

#include <cstdint>
#include <string>

#include "options/settings.h"

namespace mirrox {

struct Context;

void ReadPass(Context& ctx, DriveNumber drive);
void ComparePass(Context& ctx, DriveNumber drive);
void WritePass(Context& ctx, DriveNumber drive);
void SetFormatType(Context& ctx, DriveNumber drive);
bool BytesEqual(const uint8_t* a, const uint8_t* b, uint16_t count);
uint16_t KiloBytes(int32_t bytes);
int32_t PercentOf(int32_t part, int32_t whole);
std::string ProgressLine(const std::string& label, int width, int32_t byte_count,
                         uint32_t capacity_bytes);

}  // namespace mirrox
