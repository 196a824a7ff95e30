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
#include "shared/screen.h"
#include "shared/screen_texts.h"
#include "store/track_store.h"

namespace mirrox {

namespace {

constexpr std::string_view kBannerTitle = "Mirrox   Version 2.00";
constexpr std::string_view kBannerNotice =
    "Diskette duplicator, free to copy and share; no warranty.";
constexpr std::string_view kBannerRelease = "Release 2.00 for Linux, on an emulated PC.";

// The sum wraps modulo 2^32, which unsigned arithmetic allows in a constant expression. It runs
// over the three lines as one sequence, so changing a character or the order of the lines calls
// for a new constant in the assertion.
constexpr uint32_t BannerChecksum() {
  uint32_t sum = 0;
  for (std::string_view line : {kBannerTitle, kBannerNotice, kBannerRelease}) {
    for (char c : line) sum = sum * 31 + static_cast<uint8_t>(c);
  }
  return sum;
}
// The banner is checked when the program is built, so nothing can alter it unseen.
static_assert(BannerChecksum() == 0xBBBE064Du, "the banner text has been altered");

// Indexed by role: 0 is the source, 1 the target.
constexpr std::array<Prompt, 2> kInsertPrompts = {Prompt::kInsertSource, Prompt::kInsertTarget};
constexpr uint16_t kAlarmHz = 1500;
constexpr uint16_t kAlarmUnitMs = 50;
constexpr uint8_t kCopyLineAttribute = 0xF0;

// Must run before ParseCommandLine, which works on these same settings. The write-verify default
// follows the DOS verify state, and the rescue values come from the machine.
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
  s.rescue = ctx.pc.rescue.on;
  s.rescueRereads = ctx.pc.rescue.rereads;
}

void Tell(const Context& ctx, const journal::Event& event) {
  if (ctx.journal) ctx.journal(event);
}

void SourceSide(Context& ctx) {
  const CopySettings& s = ctx.settings;
  InsertPrompt(ctx, 0, s.sourceDrive);
  if (s.sourceDrive != s.targetDrive) InsertPrompt(ctx, 1, s.targetDrive);
  PressAnyKey(ctx);
  ctx.statistics.phaseStart = SecondsOfDay(ctx);
  RecogniseSource(ctx.pc, ctx.diskette, s.sourceDrive, s.showLabel != 0);
  Tell(ctx, journal::SourceRecognised{s.sourceDrive, ctx.diskette.geometry, s.rescue});
  ctx.heapMark = ctx.pc.runtime.Mark();
  Pass pass = PassOf(ctx);
  ReadPass(pass, s.sourceDrive);
  if (s.rescue) {
    while (SectorsLost(ctx.damage) > 0 && AskAnotherReading(ctx, s.sourceDrive)) {
      ReadingPass(pass, s.sourceDrive);
    }
    ShowDamage(pass);
  }
  if (SectorsLost(ctx.damage) > 0) ctx.sectorsLeftLost = true;
  Tell(ctx, journal::SourceRead{s.sourceDrive, ctx.damage.sectors, ctx.damage.readings, s.rescue});
  if (s.compareAfterCopy && ComparePass(pass, s.sourceDrive, true)) ctx.differencesFound = true;
  if (s.statistics) ctx.statistics.readSeconds = ElapsedSince(ctx, ctx.statistics.phaseStart);
}

void CopyLine(Context& ctx) {
  platform::Console& console = ctx.pc.console;
  const std::string& label = ctx.diskette.sourceLabel;
  WriteLn(ctx.pc);
  const uint8_t remembered = console.textAttr;
  // With a beep factor of 0 the line stands out by its attribute, and the former one is put back
  // after it.
  if (ctx.settings.beepFactor == 0) console.textAttr = kCopyLineAttribute;
  Write(ctx.pc, PromptLine(Prompt::kCopyMade) + std::to_string(ctx.copiesMade));
  if (!label.empty()) Write(ctx.pc, " of '" + label + "'");
  Write(ctx.pc, " has been made");
  if (ctx.settings.beepFactor == 0) console.textAttr = remembered;
  WriteLn(ctx.pc);
}

// 1 when a compare found differences; 3 when the copy was made but sectors stayed lost.
int ExitCode(const Context& ctx) {
  // Differences outrank lost sectors: a run with both ends with kExitFailed.
  if (ctx.differencesFound) return platform::kExitFailed;
  return ctx.sectorsLeftLost ? platform::kExitDamaged : platform::kExitOk;
}

// The target's probe, told: whether the write pass may begin.
bool TargetTaken(Context& ctx) {
  const DriveNumber target = ctx.settings.targetDrive;
  uint16_t probe = 0;
  const bool taken = CheckTarget(ctx.pc, ctx.diskette, target, &probe);
  Tell(ctx, journal::TargetChecked{target, taken, probe});
  return taken;
}

// How the program ended, as its exit says and the diskette calls show.
journal::ProgramEnds EndOf(const Context& ctx, const platform::ProgramExit& exit) {
  using platform::ExitCause;
  journal::EndCause cause = journal::EndCause::kDeclined;
  if (exit.cause == ExitCause::kSyntaxError) cause = journal::EndCause::kSyntaxError;
  if (exit.cause == ExitCause::kFatalError) {
    cause = exit.message.empty() ? journal::EndCause::kEscape : journal::EndCause::kError;
  }
  std::optional<platform::DisketteCall> where;
  if (cause == journal::EndCause::kError) where = ctx.pc.bios.LastFailure();
  return {exit.code, cause, exit.message, where, ctx.differencesFound, ctx.sectorsLeftLost};
}

}  // namespace

Pass PassOf(Context& ctx) {
  return Pass{ctx.pc,         ctx.settings,      ctx.diskette, ctx.store,
              ctx.statistics, ctx.compareBuffer, ctx.damage,   [&ctx] { CheckEscape(ctx); },
              ctx.journal};
}

// Factor 0 writes a bell character instead of sounding the tone. Otherwise the tone lasts 50 ms
// per unit, so factor 3 gives 150 ms; the largest factor, 255, gives 12,750, which still fits 16
// bits.
void Alarm(Context& ctx, uint8_t factor) {
  platform::Console& console = ctx.pc.console;
  if (factor == 0) {
    Write(ctx.pc, "\a");
    return;
  }
  console.Sound(kAlarmHz);
  console.Delay(static_cast<uint16_t>(factor * kAlarmUnitMs));
  console.NoSound();
}

void InsertPrompt(Context& ctx, uint8_t role, DriveNumber drive) {
  WriteLn(ctx.pc, "\r\n" + PromptLine(kInsertPrompts[role], DriveLetter(drive)));
}

void PrintBanner(Context& ctx) {
  WriteLn(ctx.pc, "\r\n" + std::string(kBannerTitle));
  WriteLn(ctx.pc, std::string(kBannerNotice));
  WriteLn(ctx.pc, std::string(kBannerRelease));
}

uint16_t DosVersion(Context& ctx) {
  // Major in the high byte, as DOS function 30h gives it.
  return static_cast<uint16_t>(ctx.pc.dos.versionMajor << 8 | ctx.pc.dos.versionMinor);
}

// Puts the previous exit procedure back first, so the chain can go on with it. The flags tell how
// far the store got: an open buffer file is closed before it is deleted, and a file that was never
// created is left alone.
void ExitCleanup(Context& ctx) {
  ctx.pc.runtime.exitProc = ctx.previousExitProc;
  TrackStore& store = ctx.store;
  if (store.bufferFileOpen) {
    ctx.pc.dos.CloseFile(store.bufferFile);
    store.bufferFileOpen = false;
  }
  if (store.bufferFileCreated) DeleteFileByName(ctx.pc, ctx.settings.bufferFileName);
  ReleaseEms(ctx.pc, store);
  RestoreParameterTable(ctx.pc, ctx.diskette.parameters);
}

int AllocationFailureHandler(uint32_t) {
  return platform::Runtime::kHeapYieldsNothing;
}

void Startup(Context& ctx) {
  platform::Machine& pc = ctx.pc;
  ctx.commandTail = CaptureCommandTail(pc);
  ctx.readKeyHook = DefaultReadKey;
  // Output goes straight into the screen model, with no retrace to wait for.
  pc.console.checkBreak = false;
  PrintBanner(ctx);
  // The major version is in the high byte, so a plain comparison works: 3.30 is 031Eh and passes,
  // 2.11 is 020Bh and does not.
  if (DosVersion(ctx) < 0x0300) FatalError(pc, "This program requires DOS 3.0 or higher");
  // The handles and flags are cleared before the exit procedure is installed, because ExitCleanup
  // acts on them however early the program ends.
  ClearEmsHandles(ctx.store);
  ctx.store.bufferFileCreated = false;
  ctx.store.bufferFileOpen = false;
  ctx.previousExitProc = pc.runtime.exitProc;
  pc.runtime.exitProc = [&ctx] { ExitCleanup(ctx); };
  pc.runtime.SetHeapErrorHook(AllocationFailureHandler);
  ctx.copiesMade = 0;
  SetDefaults(ctx);
  // The environment's options come first, then a space and the typed ones. The length limit
  // applies to the joined text, so a long environment value leaves less room for the typed part.
  ctx.commandLine = GetEnvironmentValue(pc, "MIRROX=") + " " + ctx.commandTail;
  ctx.commandLine = LeftString(ctx.commandLine, kMaxStringChars);
  ParseCommandLine(pc, ctx.commandLine, ctx.settings);
  CheckDriveGiven(pc, 0, ctx.settings.sourceDrive);
  CheckDriveGiven(pc, 1, ctx.settings.targetDrive);
  CheckRemovable(pc, 0, ctx.settings.sourceDrive);
  CheckRemovable(pc, 1, ctx.settings.targetDrive);
  CheckBufferFilePlacement(pc, ctx.settings);
}

void CopyCycle(Context& ctx) {
  const CopySettings& s = ctx.settings;
  TransferStatistics& stats = ctx.statistics;
  ctx.diskette.formatTarget = s.alwaysFormat != 0;
  stats.fetchedFromMemory = stats.fetchedFromEms = stats.fetchedFromFile = 0;
  stats.readSeconds = stats.writeSeconds = 0;
  Tell(ctx, journal::CycleBegins{ctx.copiesMade, s.sourceDrive, s.targetDrive});
  // The copy's compares are this cycle's: the source's, when it reads one, and the target's.
  const bool differed_before = ctx.differencesFound;

  if (ctx.copiesMade == 0) SourceSide(ctx);
  if (s.sourceDrive == s.targetDrive || ctx.copiesMade > 0) {
    InsertPrompt(ctx, 1, s.targetDrive);
    if (s.alarm && ctx.copiesMade == 0) Alarm(ctx, s.beepFactor);
    PressAnyKey(ctx);
  }
  stats.phaseStart = SecondsOfDay(ctx);
  while (!TargetTaken(ctx)) {
    PressAnyKey(ctx);
    stats.phaseStart = SecondsOfDay(ctx);
  }
  Pass pass = PassOf(ctx);
  WritePass(pass, s.targetDrive);
  if (s.compareAfterCopy && ComparePass(pass, s.targetDrive, false)) ctx.differencesFound = true;
  const bool differences = ctx.differencesFound && !differed_before;
  if (s.multiCopy) {
    ++ctx.copiesMade;
    CopyLine(ctx);
  } else {
    ctx.pc.runtime.Release(ctx.heapMark);
    ReleaseEms(ctx.pc, ctx.store);
  }
  if (s.statistics) {
    stats.writeSeconds = ElapsedSince(ctx, stats.phaseStart);
    PrintStatistics(ctx);
  }
  Tell(ctx, journal::CopyDone{s.targetDrive, s.verifyWrites != 0, s.compareAfterCopy != 0,
                              differences, stats, ctx.diskette.geometry.trackBytes,
                              stats.readSeconds, stats.writeSeconds});
  if (s.alarm) Alarm(ctx, s.beepFactor);
  if (!AskCopyAnother(ctx)) ctx.pc.runtime.Halt(ExitCode(ctx));
}

int RunProgram(platform::Machine& pc, journal::Sink journal) {
  Context ctx(pc);
  ctx.journal = std::move(journal);
  try {
    Startup(ctx);
    for (;;) CopyCycle(ctx);
  } catch (const platform::ProgramExit& exit) {
    Tell(ctx, EndOf(ctx, exit));
    return pc.runtime.RunExitChain(exit.code);
  } catch (const std::exception& error) {
    // Any other abnormal end still leaves no buffer file, EMS page or vector behind.
    if (pc.diagnostics) pc.diagnostics(std::string("internal error: ") + error.what());
    Tell(ctx,
         journal::ProgramEnds{platform::kExitFailed, journal::EndCause::kInternal, error.what(),
                              std::nullopt, ctx.differencesFound, ctx.sectorsLeftLost});
    return pc.runtime.RunExitChain(platform::kExitFailed);
  }
}

}  // namespace mirrox
