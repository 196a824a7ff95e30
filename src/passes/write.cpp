#include <array>

#include "control/context.h"
#include "control/dialogue.h"
#include "control/program.h"
#include "diskette/bios_disk.h"
#include "passes/passes.h"
#include "store/track_store.h"

namespace mirrox {

namespace {
constexpr int kWriteWidth = 6;
constexpr size_t kFormattingEntries = 18;
constexpr uint8_t kSizeCode512 = 2;

uint8_t FormatTypeFor(uint8_t drive_type, const DiskGeometry& g) {
  switch (drive_type) {
    case platform::k360:
      return 1;
    case platform::k1200:
      return g.tracks == 40 ? 2 : 3;
    case platform::k720:
      return 4;
    case platform::k1440:
      return g.sectorsPerTrack > 9 ? 3 : 4;
    default:
      return 0;
  }
}

void FormatTrackSide(Context& ctx, DriveNumber drive, uint8_t track, uint8_t head,
                     std::array<platform::AddressField, kFormattingEntries>& list) {
  for (uint8_t k = 1; k <= ctx.geometry.sectorsPerTrack; ++k) {
    list[k - 1u] = platform::AddressField{track, head, k, kSizeCode512};
  }
  DiskTrackOp(ctx, platform::kDiskFormat, drive, head, track, list.data(), false);
  DiskTrackOp(ctx, platform::kDiskVerify, drive, head, track, ctx.trackBuffer.data(), false);
}
}  // namespace

void SetFormatType(Context& ctx, DriveNumber drive) {
  const uint8_t format_type = FormatTypeFor(BiosGetDriveType(ctx, drive), ctx.geometry);
  if (format_type == 0) FatalError(ctx, "Target drive is an unknown type");
  BiosSetFormatType(ctx, drive, format_type);
}

void WritePass(Context& ctx, DriveNumber drive) {
  const DiskGeometry& g = ctx.geometry;
  std::array<platform::AddressField, kFormattingEntries> list{};
  RewindStore(ctx);
  int32_t byte_count = 0;
  InstallParameterTable(ctx);
  if (ctx.formatTarget) WriteLn(ctx, "\r\nFormatting while copying");
  if (ctx.settings.verifyWrites) WriteLn(ctx, "\r\nVerifying while writing");
  SetFormatType(ctx, drive);
  uint8_t* buffer = ctx.trackBuffer.data();
  for (uint8_t track = 0; track < g.tracks; ++track) {
    for (uint8_t head = 0; head < g.heads; ++head) {
      if (ctx.formatTarget) FormatTrackSide(ctx, drive, track, head, list);
      if (FetchTrack(ctx, buffer, g.trackBytes) != g.trackBytes) {
        if (track > 0 || head > 0) WriteLn(ctx);
        FatalError(ctx, "Read error from the buffer file");
      }
      DiskTrackOp(ctx, platform::kDiskWrite, drive, head, track, buffer, false);
      if (ctx.settings.verifyWrites) {
        DiskTrackOp(ctx, platform::kDiskVerify, drive, head, track, buffer, false);
      }
      byte_count += g.trackBytes;
      if (track == 0 && head == 0) WriteLn(ctx);
      Write(ctx, ProgressLine("  Writing... ", kWriteWidth, byte_count, g.capacityBytes));
      ctx.pc.console.Flush();
      CheckEscape(ctx);
    }
  }
  WriteLn(ctx);
  CloseBufferFile(ctx);
  RestoreParameterTable(ctx);
}

}  // namespace mirrox
