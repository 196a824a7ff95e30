#include "control/context.h"
#include "control/dialogue.h"
#include "control/program.h"
#include "diskette/bios_disk.h"
#include "passes/passes.h"
#include "store/track_store.h"

namespace mirrox {

namespace {
constexpr int kReadWidth = 6;
constexpr int kCompareWidth = 4;

// A failure that interrupts a progress line leaves it on a line of its own.
[[noreturn]] void PassFailure(Context& ctx, uint8_t track, uint8_t head, const char* message) {
  if (track != 0 || head != 0) WriteLn(ctx);
  FatalError(ctx, message);
}
}  // namespace

void ReadPass(Context& ctx, DriveNumber drive) {
  const DiskGeometry& g = ctx.geometry;
  BeginStore(ctx);
  int32_t byte_count = 0;
  InstallParameterTable(ctx);
  for (uint8_t track = 0; track < g.tracks; ++track) {
    for (uint8_t head = 0; head < g.heads; ++head) {
      DiskTrackOp(ctx, platform::kDiskRead, drive, head, track, ctx.trackBuffer.data(), false);
      if (StoreTrack(ctx, ctx.trackBuffer.data(), g.trackBytes) != g.trackBytes) {
        PassFailure(ctx, track, head, "Cannot write to the buffer file");
      }
      byte_count += g.trackBytes;
      if (track == 0 && head == 0) WriteLn(ctx);
      Write(ctx, ProgressLine("  Reading... ", kReadWidth, byte_count, g.capacityBytes));
      CheckEscape(ctx);
    }
  }
  RestoreParameterTable(ctx);
  WriteLn(ctx);
  CloseBufferFile(ctx);
}

void ComparePass(Context& ctx, DriveNumber drive) {
  const DiskGeometry& g = ctx.geometry;
  platform::Console& console = ctx.pc.console;
  bool any_difference = false;
  bool line_ended = false;
  RewindStore(ctx);
  int32_t byte_count = 0;
  InstallParameterTable(ctx);
  for (uint8_t track = 0; track < g.tracks; ++track) {
    for (uint8_t head = 0; head < g.heads; ++head) {
      line_ended = false;
      DiskTrackOp(ctx, platform::kDiskRead, drive, head, track, ctx.trackBuffer.data(), false);
      if (FetchTrack(ctx, ctx.compareBuffer.data(), g.trackBytes) != g.trackBytes) {
        PassFailure(ctx, track, head, "Cannot read from the buffer file");
      }
      byte_count += g.trackBytes;
      if (track == 0 && head == 0) WriteLn(ctx);
      Write(ctx, ProgressLine("  Comparing... ", kCompareWidth, byte_count, g.capacityBytes));
      if (!BytesEqual(ctx.trackBuffer.data(), ctx.compareBuffer.data(), g.trackBytes)) {
        Write(ctx, " - Error found on Track " + std::to_string(track) + ", Head " +
                       std::to_string(head) + "\r\n");
        line_ended = true;
        any_difference = true;
      }
      CheckEscape(ctx);
    }
  }
  if (!line_ended) WriteLn(ctx);
  if (any_difference) {
    console.textAttr = static_cast<uint8_t>(console.textAttr | 0x80);
    WriteLn(ctx, "\r\nError(s) found during compare");
    console.textAttr = static_cast<uint8_t>(console.textAttr & 0x7F);
  }
  CloseBufferFile(ctx);
  RestoreParameterTable(ctx);
}

}  // namespace mirrox
