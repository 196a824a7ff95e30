#include "control/program.h"

#include <array>
#include <exception>
#include <string_view>

#include "control/context.h"
#include "control/dialogue.h"
#include "diskette/bios_disk.h"
#include "diskette/recognise.h"
#include "options/command_line.h"
#include "options/text.h"
#include "passes/passes.h"
#include "store/track_store.h"

namespace mirrox {

namespace {

constexpr std::string_view kBannerTitle = "Mirrox   Version 2.00";
constexpr std::string_view kBannerNotice =
    "Diskette duplicator, free to copy and share; no warranty.";
constexpr std::string_view kBannerRelease = "Release 2.00 for Linux, on an emulated PC.";

constexpr uint32_t BannerChecksum() {
  uint32_t sum = 0;
  for (std::string_view line : {kBannerTitle, kBannerNotice, kBannerRelease}) {
    for (char c : line) sum = sum * 31 + static_cast<uint8_t>(c);
  }
  return sum;
}
// The banner is checked when the program is built, so nothing can alter it unseen.
static_assert(BannerChecksum() == 0xBBBE064Du, "the banner text has been altered");

constexpr std::array<std::string_view, 2> kRoleName = {"SOURCE", "TARGET"};
constexpr uint16_t kAlarmHz = 1500;
constexpr uint16_t kAlarmUnitMs = 50;
constexpr uint8_t kCopyLineAttribute = 0xF0;

void SetDefaults(Context& ctx) {
  CopySettings& s = ctx.settings;
  s.alarm = 1;
  s.beepFactor = 1;
  s.compareAfterCopy = 0;
  s.alwaysFormat = 0;
  s.multiCopy = 0;
  s.useEms = 1;
  s.statistics = 1;
  s.showLabel = 0;
  s.verifyWrites = ctx.pc.dos.verifyState == 1 ? 1 : 0;
  s.sourceDrive = kNoDrive;
  s.targetDrive = kNoDrive;
}

void SourceSide(Context& ctx) {
  const CopySettings& s = ctx.settings;
  InsertPrompt(ctx, 0, s.sourceDrive);
  if (s.sourceDrive != s.targetDrive) InsertPrompt(ctx, 1, s.targetDrive);
  PressAnyKey(ctx);
  ctx.statistics.phaseStart = SecondsOfDay(ctx);
  RecogniseSource(ctx, s.sourceDrive);
  ctx.heapMark = ctx.pc.runtime.Mark();
  ReadPass(ctx, s.sourceDrive);
  if (s.compareAfterCopy) ComparePass(ctx, s.sourceDrive);
  if (s.statistics) ctx.statistics.readSeconds = ElapsedSince(ctx, ctx.statistics.phaseStart);
}

void CopyLine(Context& ctx) {
  platform::Console& console = ctx.pc.console;
  WriteLn(ctx);
  const uint8_t remembered = console.textAttr;
  if (ctx.settings.beepFactor == 0) console.textAttr = kCopyLineAttribute;
  Write(ctx, "Copy no. " + std::to_string(ctx.copiesMade));
  if (!ctx.sourceLabel.empty()) Write(ctx, " of '" + ctx.sourceLabel + "'");
  Write(ctx, " has been made");
  if (ctx.settings.beepFactor == 0) console.textAttr = remembered;
  WriteLn(ctx);
}

}  // namespace

void Write(Context& ctx, const std::string& text) {
  ctx.pc.console.Write(text);
}

void WriteLn(Context& ctx, const std::string& text) {
  ctx.pc.console.Write(text);
  ctx.pc.console.WriteLn();
}

void FatalError(Context& ctx, const std::string& message) {
  if (!message.empty()) WriteLn(ctx, "\r\nError: " + message + "\a");
  ctx.pc.runtime.Halt(1);
}

void Alarm(Context& ctx, uint8_t factor) {
  platform::Console& console = ctx.pc.console;
  if (factor == 0) {
    Write(ctx, "\a");
    return;
  }
  console.Sound(kAlarmHz);
  console.Delay(static_cast<uint16_t>(factor * kAlarmUnitMs));
  console.NoSound();
}

void InsertPrompt(Context& ctx, uint8_t role, DriveNumber drive) {
  WriteLn(ctx, "\r\nInsert " + std::string(kRoleName[role]) + " diskette in drive " +
                   DriveLetter(drive) + ":");
}

void PrintBanner(Context& ctx) {
  WriteLn(ctx, "\r\n" + std::string(kBannerTitle));
  WriteLn(ctx, std::string(kBannerNotice));
  WriteLn(ctx, std::string(kBannerRelease));
}

uint16_t DosVersion(Context& ctx) {
  return static_cast<uint16_t>(ctx.pc.dos.versionMajor * 256 + ctx.pc.dos.versionMinor);
}

void ExitCleanup(Context& ctx) {
  ctx.pc.runtime.exitProc = ctx.previousExitProc;
  TrackStore& store = ctx.store;
  if (store.bufferFileOpen) {
    ctx.pc.dos.CloseFile(store.bufferFile);
    store.bufferFileOpen = false;
  }
  if (store.bufferFileCreated) DeleteFileByName(ctx, ctx.settings.bufferFileName);
  ReleaseEms(ctx);
  RestoreParameterTable(ctx);
}

int AllocationFailureHandler(uint32_t) {
  return 1;
}

void Startup(Context& ctx) {
  platform::Machine& pc = ctx.pc;
  CaptureCommandTail(ctx);
  ctx.readKeyHook = DefaultReadKey;
  // Output goes straight into the screen model, with no retrace to wait for.
  pc.console.checkBreak = false;
  PrintBanner(ctx);
  if (DosVersion(ctx) < 0x0300) FatalError(ctx, "This program requires DOS 3.0 or higher");
  ClearEmsHandles(ctx);
  ctx.store.bufferFileCreated = false;
  ctx.store.bufferFileOpen = false;
  ctx.previousExitProc = pc.runtime.exitProc;
  pc.runtime.exitProc = [&ctx] { ExitCleanup(ctx); };
  pc.runtime.SetHeapErrorHook(AllocationFailureHandler);
  ctx.copiesMade = 0;
  SetDefaults(ctx);
  ctx.commandLine = GetEnvironmentValue(ctx, "MIRROX=") + " " + ctx.commandTail;
  ctx.commandLine = LeftString(ctx.commandLine, 255);
  ParseCommandLine(ctx);
  CheckDriveGiven(ctx, 0, ctx.settings.sourceDrive);
  CheckDriveGiven(ctx, 1, ctx.settings.targetDrive);
  CheckRemovable(ctx, 0, ctx.settings.sourceDrive);
  CheckRemovable(ctx, 1, ctx.settings.targetDrive);
  CheckBufferFilePlacement(ctx);
}

void CopyCycle(Context& ctx) {
  const CopySettings& s = ctx.settings;
  TransferStatistics& stats = ctx.statistics;
  ctx.formatTarget = s.alwaysFormat != 0;
  stats.fetchedFromMemory = stats.fetchedFromEms = stats.fetchedFromFile = 0;
  stats.readSeconds = stats.writeSeconds = 0;

  if (ctx.copiesMade == 0) SourceSide(ctx);
  if (s.sourceDrive == s.targetDrive || ctx.copiesMade > 0) {
    InsertPrompt(ctx, 1, s.targetDrive);
    if (s.alarm && ctx.copiesMade == 0) Alarm(ctx, s.beepFactor);
    PressAnyKey(ctx);
  }
  stats.phaseStart = SecondsOfDay(ctx);
  while (!CheckTarget(ctx, s.targetDrive)) {
    PressAnyKey(ctx);
    stats.phaseStart = SecondsOfDay(ctx);
  }
  WritePass(ctx, s.targetDrive);
  if (s.compareAfterCopy) ComparePass(ctx, s.targetDrive);
  if (s.multiCopy) {
    ++ctx.copiesMade;
    CopyLine(ctx);
  } else {
    ctx.pc.runtime.Release(ctx.heapMark);
    ReleaseEms(ctx);
  }
  if (s.statistics) {
    stats.writeSeconds = ElapsedSince(ctx, stats.phaseStart);
    PrintStatistics(ctx);
  }
  if (s.alarm) Alarm(ctx, s.beepFactor);
  if (!AskCopyAnother(ctx)) ctx.pc.runtime.Halt(0);
}

int RunProgram(platform::Machine& pc) {
  Context ctx(pc);
  try {
    Startup(ctx);
    for (;;) CopyCycle(ctx);
  } catch (const platform::ProgramExit& exit) {
    return pc.runtime.RunExitChain(exit.code);
  } catch (const std::exception& error) {
    // Any other abnormal end still leaves no buffer file, EMS page or vector behind.
    if (pc.diagnostics) pc.diagnostics(std::string("internal error: ") + error.what());
    return pc.runtime.RunExitChain(1);
  }
}

}  // namespace mirrox
