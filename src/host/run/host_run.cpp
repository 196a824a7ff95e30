#include "host/run/host_run.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "control/program.h"
#include "host/base/host_clock.h"
#include "host/base/signals.h"
#include "host/base/version.h"
#include "host/console/host_console.h"
#include "host/console/host_tone.h"
#include "host/files/held_files.h"
#include "host/files/host_directory.h"
#include "host/files/private_drive.h"
#include "host/files/replace_file.h"
#include "host/media/kernel.h"
#include "host/media/media.h"
#include "host/report/picture.h"
#include "host/report/report_json.h"
#include "host/report/summary.h"
#include "host/run/device_changes.h"
#include "host/run/host_options.h"
#include "host/run/operator.h"
#include "host/run/run_witness.h"
#include "platform/machine.h"

namespace mirrox::host {

namespace fs = std::filesystem;

namespace {

constexpr int kHostError = 2;
constexpr char kBufferDrive = 'C';

int HostError(const HostIo& io, const std::string& message) {
  std::fprintf(io.err, "mirrox: %s\n", message.c_str());
  return kHostError;
}

// Where the options leave out drives A: and B:, the floppy driver's drives.
void AddDefaultDrives(HostOptions& options) {
  const std::pair<char, const char*> devices[] = {{'A', "/dev/fd0"}, {'B', "/dev/fd1"}};
  for (const auto& [letter, device] : devices) {
    if (!options.drives.count(letter) && !options.fixed.count(letter) &&
        AttachedFloppyDrive(device)) {
      options.drives[letter].images = {device};
    }
  }
}

// What is wrong with the drives' paths, or with the fixed drives' directories;
// fills in the files the drives hold.
std::string CheckPaths(const HostOptions& options, HeldFiles& held) {
  for (const auto& [letter, stack] : options.drives) {
    for (const std::string& path : stack.images) {
      const std::string where = std::string("drive ") + letter + ": " + path;
      const MediumKind& kind = KindOf(path);
      if (kind.policy == OperatorPolicy::kPersonSwaps && stack.images.size() != 1) {
        return where + ": a drive holds image files or one device";
      }
      const std::string problem = kind.check(path);
      if (!problem.empty()) return where + ": " + problem;
      // Two places for one file would copy it onto itself, or a copy over the source.
      if (!held.Add(path)) return where + ": the same file is given to the drives twice";
    }
  }
  for (const auto& [letter, directory] : options.fixed) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
      return std::string("fixed drive ") + letter + ": " + directory + ": not a directory";
    }
  }
  return "";
}

// Why a file the run is to write at its end cannot be written there:
// checked at start, so that no diskette is touched by a run that cannot tell.
std::string CheckOutputFiles(const HostOptions& options, HeldFiles& held) {
  for (const auto& [option, path] :
       {std::pair{"--report", &options.report}, std::pair{"--picture", &options.picture}}) {
    if (path->empty()) continue;
    const std::string where = std::string(option) + " " + *path;
    if (!held.Add(*path)) return where + ": the same file is given twice";
    std::error_code error;
    const fs::path directory =
        fs::path(*path).parent_path().empty() ? fs::path(".") : fs::path(*path).parent_path();
    if (!fs::is_directory(directory, error)) return where + ": no such directory";
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
      return where + ": " + FailureOfErrno(errno).reason;
    }
    if (fs::exists(*path, error)) {
      if (const std::string refused = ReplacementRefused(*path); !refused.empty()) {
        return where + ": " + refused;
      }
    }
  }
  return "";
}

struct Session {
  Session(const HostOptions& options, const HostIo& io, const HeldFiles& held)
      : err(io.err),
        tone([fd = ::fileno(io.out)] { return FindSpeaker(fd); }),
        pc(clock, tone, {options.heapBytes, options.emsPages}),
        console(pc.console, io.out, io.keysFd, options.batch),
        changes(SystemKernel(), RealDrives(options),
                [this](const std::string& line) { Say(line); }),
        drives(OperatedDrives(options)),
        operator_(pc.bios, drives, OpenMedium, options.batch, console.Keys(),
                  [this](const std::string& line, bool unsaved) { HostFailure(line, unsaved); }),
        witness(operator_, pc.console, !options.report.empty() || !options.picture.empty()) {
    tone.terminalBell = console.TerminalBell();
    if (options.timingReal) {
      tone.keepTime = true;
      driveClock.onInterrupt = [this] { EndWhenAsked(); };
      pc.bios.SetDriveClock(&driveClock);
    }
    for (const auto& [drive, operated] : drives) {
      pc.bios.AttachDrive(drive, operated.type);
      if (!operated.images.empty() &&
          KindOf(operated.images.front()).fixed(operated.images.front())) {
        pc.dos.fixedMediaDrives.insert(drive);
      }
    }
    for (const auto& [letter, directory] : options.fixed) {
      pc.dos.MapFixedDrive(static_cast<uint8_t>(letter - 'A'),
                           std::make_unique<HostDirectory>(directory, &held));
    }
    if (!options.fixed.count(kBufferDrive) && !options.drives.count(kBufferDrive)) {
      pc.dos.MapFixedDrive(kBufferDrive - 'A', std::make_unique<PrivateDrive>(
                                                   io.temporaryDirectory,
                                                   [this](const std::string& line) { Say(line); }));
    }
    pc.dos.versionMajor = options.dosMajor;
    pc.dos.versionMinor = options.dosMinor;
    pc.dos.verifyState = options.verify;
    pc.dos.SetCommandTail(options.commandTail);
    pc.dos.SetEnvironment(io.environment);
    pc.console.AddObserver(&operator_);
    pc.keyboard.SetSource(&operator_);
    pc.diagnostics = [this](const std::string& line) { Say(line); };
    pc.gate.check = [this] { EndWhenAsked(); };
    console.onOutputFailure = [this](const std::string& reason) {
      Ending("standard output: " + reason);
    };
    console.onInterrupt = [this] { EndWhenAsked(); };
    changes.onPoll = [this] { EndWhenAsked(); };
    pc.runtime.exitProc = [this] { ConsoleExit(); };
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Each drive as the kind of its diskettes has it: the operator's way with
  // them, and the drive's type (a real drive's own unless given).
  std::map<uint8_t, OperatedDrive> OperatedDrives(const HostOptions& options) {
    std::map<uint8_t, OperatedDrive> drives;
    for (const auto& [letter, stack] : options.drives) {
      OperatedDrive& drive = drives[static_cast<uint8_t>(letter - 'A')];
      drive.images = stack.images;
      drive.type = stack.type;
      if (stack.images.empty()) continue;
      const MediumKind& kind = KindOf(stack.images.front());
      drive.policy = kind.policy;
      if (!stack.typeGiven) drive.type = kind.driveType(stack.images.front(), stack.type);
      if (kind.policy == OperatorPolicy::kPersonSwaps) drive.changes = &changes;
    }
    return drives;
  }

  // The real drives, for watching their disk changes.
  static std::map<uint8_t, RealDrive> RealDrives(const HostOptions& options) {
    std::map<uint8_t, RealDrive> drives;
    for (const auto& [letter, stack] : options.drives) {
      if (stack.images.size() != 1) continue;
      const std::string& path = stack.images.front();
      if (RealDrive drive = RealDriveOf(path); IsDevice(drive.kind)) {
        drives[static_cast<uint8_t>(letter - 'A')] = std::move(drive);
      }
    }
    return drives;
  }

  void Say(const std::string& line) const { std::fprintf(err, "mirrox: %s\n", line.c_str()); }

  // A failure of the host under a medium. A transfer's failure reaches the
  // program as its status; a copy that did not reach storage fails the run.
  void HostFailure(const std::string& line, bool unsaved) {
    Say(line);
    if (unsaved && !failed) unsavedLine = line;
    // The operator names a medium's lines by its drive: "B: copy.img: ...".
    if (unsaved && line.size() > 1 && line[1] == ':' && line[0] >= 'A' && line[0] <= 'Z') {
      witness.Unsaved(static_cast<uint8_t>(line[0] - 'A'));
    }
    if (unsaved) failed = true;
  }

  // Something outside asked the run to end: it ends at the next service call.
  void Ending(const std::string& reason) {
    if (endReason.empty()) endReason = reason;
  }

  // The gate of every service call: once, the program ends there through its
  // exit chain, whose own service calls then pass.
  void EndWhenAsked() {
    if (const int signal = EndingSignals::Arrived(); signal && endReason.empty()) {
      Ending(std::string("ended by ") + EndingSignals::Name(signal));
    }
    if (endReason.empty() || halted || ended) return;
    halted = true;
    pc.runtime.Halt(1);
  }

  // The witness sees the run from its start; without it nothing is observed.
  void Witness() {
    pc.bios.observer = &witness;
    pc.console.AddObserver(&witness);
  }

  // The console's own exit procedure: the screen flushed, the terminal as it was.
  void ConsoleExit() { console.Restore(); }

  // The run's exit code once the program has ended with `code`.
  int Finish(int code) {
    // A signal during the last saves, after the program's end, ends the run too.
    EndWhenAsked();
    if (!endReason.empty()) {
      Say(endReason);
      return 1;
    }
    return failed && code == 0 ? 1 : code;
  }

  std::FILE* err;
  HostClock clock;
  HostDriveClock driveClock;
  HostTone tone;
  platform::Machine pc;
  HostConsole console;
  DeviceDiskChanges changes;
  std::map<uint8_t, OperatedDrive> drives;  // as the operator was given them
  Operator operator_;
  RunWitness witness;
  std::string unsavedLine;  // the first copy that did not reach storage
  std::string endReason;    // why the run was asked to end; empty: it was not
  bool halted = false;
  bool ended = false;  // the program has ended: nothing is left to halt
  bool failed = false;
};

}  // namespace

int RunHost(const std::vector<std::string>& arguments, const HostIo& io) {
  HostOptionsResult parsed = ParseHostOptions(arguments);
  if (!parsed.options) return HostError(io, parsed.error);
  HostOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(kHostHelp, io.out);
    return 0;
  }
  if (options.version) {
    std::fputs(kHostVersion, io.out);
    return 0;
  }
  AddDefaultDrives(options);
  HeldFiles held;
  if (const std::string problem = CheckPaths(options, held); !problem.empty()) {
    return HostError(io, problem);
  }
  if (const std::string problem = CheckOutputFiles(options, held); !problem.empty()) {
    return HostError(io, problem);
  }
  const std::time_t started = std::time(nullptr);
  EndingSignals signals;
  Session session(options, io, held);
  platform::Machine& pc = session.pc;
  // A script or a log reads standard error: one line per copy at the end.
  const bool summarised = !::isatty(::fileno(io.out)) || !options.report.empty();
  const bool witnessed = summarised || !options.report.empty() || !options.picture.empty();
  Watch watch;
  if (witnessed) {
    session.Witness();
    watch = [&session](const Context& ctx, Moment moment) { session.witness.Watch(ctx, moment); };
  }
  int code = RunProgram(pc, std::move(watch));
  session.ended = true;
  for (uint8_t drive = 0; drive < pc.bios.DriveCount(); ++drive) pc.bios.Eject(drive);
  if (!witnessed) return session.Finish(code);
  // The copies first; then the host's reason for the end, which it tells
  // itself, or else the program's, when the screen gave one.
  if (summarised) {
    for (const CycleRecord& cycle : session.witness.Cycles()) {
      for (const std::string& line : CopyLines(cycle)) session.Say(line);
    }
  }
  code = session.Finish(code);
  const std::string reason = !session.endReason.empty() ? session.endReason : session.unsavedLine;
  RunRecord run = session.witness.Record(code, reason);
  // With --report the screen's reason for a failed end follows the copies.
  if (!options.report.empty() && run.error && reason.empty() && !session.witness.Notice().empty()) {
    session.Say(ErrorLine(*run.error));
  }
  run.version = kProgramVersion;
  run.arguments = arguments;
  run.dosCommandLine = options.commandTail;
  run.started = IsoUtc(started);
  run.ended = IsoUtc(std::time(nullptr));
  bool told = true;
  auto write = [&](const std::string& path, const std::string& text) {
    if (path.empty()) return;
    const Result<> written =
        ReplaceFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!written) {
      session.Say(path + ": " + written.Reason());
      told = false;
    }
  };
  write(options.report, options.report.empty() ? "" : ReportJson(run));
  if (!options.picture.empty()) {
    // The latest source: a run that read none still shows how it ended.
    const CycleRecord drawn = run.cycles.empty() ? CycleRecord{} : run.cycles.back();
    write(options.picture,
          PictureSvg(drawn, run.cycles.empty() ? SummaryLines(run)
                                               : CycleSummary(run, run.cycles.back())));
  }
  return told || code != 0 ? code : kHostError;
}

}  // namespace mirrox::host
