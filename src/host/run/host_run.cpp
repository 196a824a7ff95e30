#include "host/run/host_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "control/program.h"
#include "host/base/descriptors.h"
#include "host/base/host_clock.h"
#include "host/base/signals.h"
#include "host/base/version.h"
#include "host/console/host_console.h"
#include "host/console/host_tone.h"
#include "host/fat/dfxml.h"
#include "host/fat/views.h"
#include "host/files/file_locks.h"
#include "host/files/file_systems.h"
#include "host/files/held_files.h"
#include "host/files/host_directory.h"
#include "host/files/output_file.h"
#include "host/files/private_drive.h"
#include "host/files/replace_file.h"
#include "host/media/image_medium.h"
#include "host/media/kernel.h"
#include "host/media/mapped_image.h"
#include "host/media/media.h"
#include "host/report/picture.h"
#include "host/report/png.h"
#include "host/report/report_json.h"
#include "host/report/summary.h"
#include "host/run/device_changes.h"
#include "host/run/host_options.h"
#include "host/run/operator.h"
#include "host/run/rescue_advice.h"
#include "host/run/roles.h"
#include "host/run/run_witness.h"
#include "platform/machine.h"

namespace mirrox::host {

namespace fs = std::filesystem;

namespace {

constexpr char kBufferDrive = 'C';

// The run's exits are all decided in this file: the program's own code; a
// refusal before the program starts (the options, the drives' paths, the
// standard descriptors) as a refused command line; a run the host ended, or
// whose copy did not reach storage, as failed.
int Refused(const HostIo& io, const std::string& message) {
  std::fprintf(io.err, "mirrox: %s\n", message.c_str());
  return platform::kExitUsage;
}

// The file --report names among the arguments, as the options' parser reads
// them (before a lone "--"); empty for none.
std::string ReportPathIn(const std::vector<std::string>& arguments) {
  const std::string option = "--report";
  for (size_t i = 0; i < arguments.size() && arguments[i] != "--"; ++i) {
    const std::string& argument = arguments[i];
    if (argument == option && i + 1 < arguments.size()) return arguments[i + 1];
    if (argument.rfind(option + "=", 0) == 0) return argument.substr(option.size() + 1);
  }
  return "";
}

// Writes a file of the run's end for the user; a file that could not be
// written leaves no older one behind to claim otherwise. Gives whether it
// was written.
bool WriteRunFile(const std::string& path, const std::function<Result<>(const ByteSink&)>& produce,
                  const std::function<void(const std::string&)>& say) {
  const Result<> written = WriteOutput(path, produce);
  if (written) return true;
  std::string line = path + ": not written: " + written.Reason();
  if (RemoveStaleOutput(path)) line += "; no file is left there";
  say(line);
  return false;
}

bool WriteRunFile(const std::string& path, const std::string& text,
                  const std::function<void(const std::string&)>& say) {
  return WriteRunFile(
      path,
      [&text](const ByteSink& out) -> Result<> {
        out({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        return {};
      },
      say);
}

// A run refused before its program started: the reason, and its report when
// one was asked for, so that no report of an earlier run stands for this one.
int RefusedWithReport(const HostIo& io, const std::string& report,
                      const std::vector<std::string>& arguments, const std::string& command_tail,
                      const std::string& message) {
  const int code = Refused(io, message);
  if (report.empty()) return code;
  RunRecord run;
  run.version = kProgramVersion;
  run.arguments = arguments;
  run.dosCommandLine = command_tail;
  run.started = run.ended = IsoUtc(std::time(nullptr));
  run.exitStatus = code;
  run.error = RunError{message, std::nullopt, std::nullopt, std::nullopt};
  WriteRunFile(report, ReportJson(run), [&io](const std::string& line) {
    std::fprintf(io.err, "mirrox: %s\n", line.c_str());
  });
  return code;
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
Result<> CheckPaths(const HostOptions& options, HeldFiles& held) {
  for (const auto& [letter, stack] : options.drives) {
    for (const std::string& path : stack.images) {
      const std::string where = std::string("drive ") + letter + ": " + path;
      const MediumKind& kind = KindOf(path);
      if (kind.policy == OperatorPolicy::kPersonSwaps && stack.images.size() != 1) {
        return Failure{where + ": a drive holds image files or one device"};
      }
      // A pseudo-file of the kernel is no diskette, nor is a file made among them.
      if (kind.policy == OperatorPolicy::kImageStack) {
        if (const std::string type = KernelFileSystemOf(path); !type.empty()) {
          return Failure{where + ": on the kernel's " + type +
                         ", where no file is a diskette image"};
        }
      }
      if (const Result<> checked = kind.check(path); !checked) {
        return Failure{where + ": " + checked.Reason()};
      }
      // Two places for one file would copy it onto itself, or a copy over the source.
      if (!held.Add(kind.held(path, static_cast<uint8_t>(letter - 'A')))) {
        return Failure{where + ": the same file is given to the drives twice"};
      }
      // The floppy driver formats only a drive open once: a descriptor kept
      // for a shared lock would be a second open of its own. Its writes lock
      // the one descriptor they write through. A flux board's line is the
      // run's alone, locked by its medium.
      if (kind.device == DeviceKind::kFloppyDrive || kind.device == DeviceKind::kFluxBoard) {
        continue;
      }
      if (const Result<> locked = FileLocks::Run().Share(path); !locked) {
        return Failure{where + ": " + locked.Reason()};
      }
    }
    for (const std::string& path : stack.readings) {
      const std::string where = std::string("--readings ") + letter + "=" + path;
      const MediumKind& kind = KindOf(path);
      std::error_code error;
      if (kind.policy != OperatorPolicy::kImageStack || !fs::is_regular_file(path, error)) {
        return Failure{where + ": a reading is an image file that exists"};
      }
      if (const Result<> checked = kind.check(path); !checked) {
        return Failure{where + ": " + checked.Reason()};
      }
      if (!held.Add(path)) return Failure{where + ": the same file is given to the drives twice"};
      if (const Result<> locked = FileLocks::Run().Share(path); !locked) {
        return Failure{where + ": " + locked.Reason()};
      }
    }
  }
  for (const auto& [image, map] : options.sourceMaps) {
    const std::string where = "--source-map " + image + "=" + map;
    if (!held.Holds(image)) return Failure{where + ": the image is not in a drive"};
    if (KindOf(image).id != MediumKind::Id::kRawImage) {
      return Failure{where + ": a mapfile is for a raw image"};
    }
    if (const auto bad = ReadSourceMap(image, map); !bad) return Failure{bad.Reason()};
    if (!held.Add(map)) return Failure{where + ": a file held twice"};
  }
  // The map of the targets is written: never over a file the run reads.
  if (!options.mapFile.empty() && !held.Add(options.mapFile)) {
    return Failure{"--map " + options.mapFile + ": a file the drives or a source map hold"};
  }
  for (const auto& [letter, directory] : options.fixed) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
      return Failure{std::string("fixed drive ") + letter + ": " + directory + ": not a directory"};
    }
  }
  return {};
}

// The standard stream whose file a drive's path names (however it is named:
// /dev/stdout, /proc/self/fd/1, a link), which the screen or the keys would
// mix with the diskette: 0, 1 or 2 for input, output or error; -1 for none.
struct StreamDrive {
  int stream = -1;
  std::string where;
};

StreamDrive StandardStreamAsDrive(const HostOptions& options, const HostIo& io) {
  const int streams[] = {io.keysFd, ::fileno(io.out), ::fileno(io.err)};
  for (const auto& [letter, stack] : options.drives) {
    for (const std::string& path : stack.images) {
      struct stat file {};
      if (::stat(path.c_str(), &file) != 0) continue;
      for (int stream = 0; stream < 3; ++stream) {
        struct stat open {};
        if (::fstat(streams[stream], &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino) {
          return {stream, std::string("drive ") + letter + ": " + path};
        }
      }
    }
  }
  return {};
}

// The system's reason when a file does not exist; empty when it does.
std::string MissingFileReason(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return "";
  return std::strerror(errno);
}

std::string Named(DriveNumber drive, const std::string& path, const std::string& what) {
  return std::string(1, DriveLetter(drive)) + ": " + path + ": " + what;
}

// Refuses stacks that do not fit the roles the drives take: a first source
// that does not exist, a target that is an existing file and no diskette
// image, or in a batch run source images no cycle could copy (under --rescue
// further source images are readings of the one before).
Result<> CheckStacks(const HostOptions& options, const DriveRoles& roles) {
  const auto stack_of = [&options](DriveNumber drive) -> const std::vector<std::string>* {
    auto it = options.drives.find(DriveLetter(drive));
    if (it == options.drives.end() || it->second.images.empty() ||
        KindOf(it->second.images.front()).policy != OperatorPolicy::kImageStack) {
      return nullptr;
    }
    return &it->second.images;
  };
  const std::vector<std::string>* sources = stack_of(roles.source);
  const std::vector<std::string>* targets = stack_of(roles.target);
  if (sources) {
    if (const std::string missing = MissingFileReason(sources->front()); !missing.empty()) {
      return Failure{Named(roles.source, sources->front(), missing)};
    }
  }
  for (const std::string& target :
       targets ? TargetImages(roles, *targets) : std::vector<std::string>{}) {
    if (const Result<> writable = CheckOverwritable(target); !writable) {
      return Failure{Named(roles.target, target, writable.Reason())};
    }
  }
  if (options.batch && !options.rescue && !roles.multiCopy && roles.source != roles.target &&
      sources && targets && sources->size() > targets->size()) {
    return Failure{Named(roles.source, (*sources)[targets->size()],
                         "no cycle could copy it: " + std::to_string(sources->size()) +
                             " source images, " + std::to_string(targets->size()) +
                             " target images in " + DriveLetter(roles.target) + ":")};
  }
  return {};
}

// Whether the witness keeps the source's image: for a report, a picture, the
// files, or the files a rescue's damage hits.
bool KeepsTheImage(const HostOptions& options) {
  return !options.report.empty() || !options.picture.empty() || !options.dfxml.empty() ||
         !options.manifest.empty() || options.rescue;
}

// Whether a name ends so, in any case.
bool EndsIn(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char c = name[name.size() - suffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
  }
  return true;
}

// A picture is drawn as a PNG where its name asks for one; else as SVG.
bool PngPicture(const std::string& path) {
  return EndsIn(path, ".png");
}

// A mapfile is written only of raw image targets: one asked for where the
// target drive holds none would never be written.
Result<> CheckMapTarget(const HostOptions& options, const DriveRoles& roles) {
  if (options.mapFile.empty()) return {};
  const auto it = options.drives.find(DriveLetter(roles.target));
  if (it != options.drives.end()) {
    const std::vector<std::string>& images = it->second.images;
    // In one drive the first image is the source.
    const size_t first = roles.source == roles.target ? 1 : 0;
    for (size_t i = first; i < images.size(); ++i) {
      if (KindOf(images[i]).id == MediumKind::Id::kRawImage) return {};
    }
  }
  return Failure{"--map " + options.mapFile + ": no target in " + DriveLetter(roles.target) +
                 ": is a raw image, the only kind a mapfile is written for"};
}

// Why a file the run is to write at its end cannot be written there:
// checked at start, so that no diskette is touched by a run that cannot tell.
Result<> CheckOutputFiles(const HostOptions& options, HeldFiles& held) {
  const std::pair<const char*, const std::string*> outputs[] = {{"--report", &options.report},
                                                                {"--picture", &options.picture},
                                                                {"--dfxml", &options.dfxml},
                                                                {"--manifest", &options.manifest},
                                                                {"--map", &options.mapFile}};
  for (const auto& [option, path] : outputs) {
    if (path->empty()) continue;
    const std::string where = std::string(option) + " " + *path;
    // The map is held already: the drives' check made sure it is none of theirs.
    if (path != &options.mapFile && !held.Add(*path)) {
      return Failure{where + ": the same file is given twice"};
    }
    if (const Result<> writable = CheckOutput(*path); !writable) {
      return Failure{where + ": " + writable.Reason()};
    }
  }
  if (!options.picture.empty()) {
    const std::string where = "--picture " + options.picture;
    const Result<OutputPlace> place = PlaceOf(options.picture);
    const bool stream = place && place->kind != OutputPlace::Kind::kFile;
    if (!stream && !EndsIn(options.picture, ".svg") && !PngPicture(options.picture)) {
      return Failure{where + ": a picture is named FILE.svg or FILE.png"};
    }
    if (PngPicture(options.picture)) {
      if (const Result<> ready = PngRendererReady(); !ready) {
        return Failure{where + ": " + ready.Reason()};
      }
    }
  }
  return {};
}

struct Session {
  // The drives' stacks of images are taken from `options`: a /M stack's
  // names are held once, by the operator.
  Session(HostOptions& options, const HostIo& io, const HeldFiles& held)
      : out(io.out),
        err(io.err),
        mapFile(options.mapFile),
        sourceMaps(CanonicalKeys(options.sourceMaps)),
        batch(options.batch),
        tally(options.repeatGiven),
        fluxBus(options.fluxBus),
        // --quiet sounds no tone either: a log's run is heard by nobody.
        tone([fd = ::fileno(io.out), quiet = options.quiet]() -> std::unique_ptr<Speaker> {
          return quiet ? nullptr : FindSpeaker(fd);
        }),
        pc(clock, tone, {options.heapBytes, options.emsPages}),
        console(pc.console, io.out, io.keysFd, options.batch, options.quiet),
        changes(SystemKernel(), RealDrives(options),
                [this](const std::string& line) { Say(line); }),
        operator_(
            pc.bios, OperatedDrives(options),
            [this](const std::string& path, const MediumSetting& setting) {
              return Open(path, setting);
            },
            options.batch, console.Keys(),
            [this](uint8_t drive, const std::string& line, bool unsaved) {
              HostFailure(drive, line, unsaved);
            }),
        witness(operator_, KeepsTheImage(options)),
        errOnScreen(SameFile(io.out, io.err)),
        rescueAdvice(options.rescue),
        dosWords(options.dosWords) {
    tone.terminalBell = console.TerminalBell();
    tone.beforeWait = [this] { console.SendWritten(); };
    if (options.timingReal) {
      tone.keepTime = true;
      driveClock.onInterrupt = [this] { EndWhenAsked(); };
      pc.bios.SetDriveClock(&driveClock);
    }
    for (const auto& [drive, operated] : operator_.Drives()) {
      pc.bios.AttachDrive(drive, operated.type);
      if (!operated.images.empty() &&
          KindOf(operated.images.front()).fixed(operated.images.front())) {
        pc.dos.fixedMediaDrives.insert(drive);
      }
    }
    for (const auto& [letter, directory] : options.fixed) {
      pc.dos.MapFixedDrive(DriveOfLetter(letter),
                           std::make_unique<HostDirectory>(directory, &held));
    }
    if (!options.fixed.count(kBufferDrive) && !options.drives.count(kBufferDrive)) {
      pc.dos.MapFixedDrive(
          DriveOfLetter(kBufferDrive),
          std::make_unique<PrivateDrive>(io.temporaryDirectory,
                                         [this](const std::string& line) { Say(line); }));
    }
    pc.rescue = {options.rescue, options.rescueRereads};
    std::map<uint8_t, std::vector<std::string>> readings;
    for (const auto& [letter, stack] : options.drives) {
      if (!stack.readings.empty()) readings[DriveOfLetter(letter)] = stack.readings;
    }
    operator_.SetRescue(options.rescue, std::move(readings));
    pc.dos.versionMajor = options.dosMajor;
    pc.dos.versionMinor = options.dosMinor;
    pc.dos.verifyState = options.verify;
    pc.dos.SetCommandTail(options.commandTail);
    pc.dos.SetEnvironment(io.environment);
    operator_.onHostError = [this](const std::string& line) { Ending(line, platform::kExitUsage); };
    pc.console.AddObserver(&operator_);
    pc.keyboard.SetSource(&operator_);
    pc.diagnostics = [this](const std::string& line) { Say(line); };
    witness.codePage = options.codePage == 865 ? fat::CodePage::k865 : fat::CodePage::k437;
    witness.tellDamagedFile = [this](const std::string& line) { Say(line); };
    pc.gate.check = [this] { EndWhenAsked(); };
    console.onOutputFailure = [this](const std::string& reason) {
      NoteSignal();  // a signal that came meanwhile is the reason
      Ending("standard output: " + reason);
    };
    console.onInterrupt = [this] { EndWhenAsked(); };
    changes.onPoll = [this] { EndWhenAsked(); };
    pc.runtime.exitProc = [this] { ConsoleExit(); };
    operator_.realDriveCycles = options.repeat;
    operator_.sourceRefused = [this](uint8_t drive, const std::string& path) {
      return MissingSource(drive, path);
    };
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Each drive as the kind of its diskettes has it: the operator's way with
  // them, and the drive's type (a real drive's own unless given).
  std::map<uint8_t, OperatedDrive> OperatedDrives(HostOptions& options) {
    std::map<uint8_t, OperatedDrive> drives;
    for (auto& [letter, stack] : options.drives) {
      OperatedDrive& drive = drives[DriveOfLetter(letter)];
      drive.images = std::move(stack.images);
      drive.type = stack.type;
      if (drive.images.empty()) continue;
      const MediumKind& kind = KindOf(drive.images.front());
      drive.policy = kind.policy;
      if (!stack.typeGiven) drive.type = kind.driveType(drive.images.front(), stack.type);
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
        drives[DriveOfLetter(letter)] = std::move(drive);
      }
    }
    return drives;
  }

  static std::string Canonical(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? path : resolved.string();
  }

  static std::map<std::string, std::string> CanonicalKeys(
      const std::map<std::string, std::string>& maps) {
    std::map<std::string, std::string> canonical;
    for (const auto& [image, map] : maps) canonical[Canonical(image)] = map;
    return canonical;
  }

  // A diskette as its kind opens it; a raw image with a map read through it.
  std::unique_ptr<platform::Medium> Open(const std::string& path, MediumSetting setting) {
    setting.fluxBus = fluxBus;
    std::unique_ptr<platform::Medium> medium = OpenMedium(path, setting);
    if (KindOf(path).id != MediumKind::Id::kRawImage) return medium;
    if (auto map = sourceMaps.find(Canonical(path)); map != sourceMaps.end()) {
      struct stat info {};
      const auto bytes = ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
      const std::optional<ImageGeometry> layout = GeometryOfSize(bytes);
      Result<rescue_map::Unfinished> read = ReadSourceMap(path, map->second);
      std::set<uint32_t> bad;
      if (read) {
        bad = std::move(read->sectors);
        witness.NotTried(path, std::move(read->notTried));
      } else {
        // Changed since the start: nothing of the image is taken for good.
        Say(read.Reason());
        for (uint32_t s = 0; s < bytes / platform::kSectorBytes; ++s) bad.insert(s);
      }
      if (!layout) return medium;
      return MappedImage::Source(std::move(medium), layout->heads, layout->sectorsPerTrack,
                                 std::move(bad));
    }
    if (mapFile.empty()) return medium;
    return MappedImage::Target(std::move(medium), path, mapFile, setting.report);
  }

  void Say(const std::string& line) {
    said = true;
    console.SendWritten();
    const auto write = [this, &line] { std::fprintf(err, "mirrox: %s\n", line.c_str()); };
    // Where the screen goes too, the line never goes on after the screen's
    // open one (a progress line): that line is ended first.
    if (errOnScreen) return console.Interject(write);
    write();
  }

  // A failure of the host under a medium. A transfer's failure reaches the
  // program as its status; a copy that did not reach storage fails the run.
  void HostFailure(uint8_t drive, const std::string& line, bool unsaved) {
    Say(line);
    rescueAdvice.FailureTold();
    if (!unsaved) return;
    if (!failed) unsavedLine = line;
    witness.Unsaved(drive);
    failed = true;
  }

  // A source image that does not exist ends the run as a host error, before
  // anything is written.
  bool MissingSource(uint8_t drive, const std::string& path) {
    const std::string missing = MissingFileReason(path);
    if (!missing.empty()) Ending(Named(drive, path, missing), platform::kExitUsage);
    return !missing.empty();
  }

  // Something outside asked the run to end: it ends at the next service call,
  // with `code`.
  void Ending(const std::string& reason, int code = platform::kExitFailed) {
    if (!endReason.empty()) return;
    endReason = reason;
    endCode = code;
  }

  // A signal that arrived asks the run to end, with 128 + its number.
  void NoteSignal() {
    if (const int signal = EndingSignals::Arrived(); signal && endReason.empty()) {
      Ending("ended by " + EndingSignals::Name(signal), 128 + signal);
    }
  }

  // The gate of every service call: a run continued after a stop sets its
  // terminal up again; once, the program ends there through its exit chain,
  // whose own service calls then pass.
  void EndWhenAsked() {
    console.ResumeAfterStop();
    NoteSignal();
    if (endReason.empty() || halted || ended) return;
    halted = true;
    pc.runtime.Halt(platform::kExitFailed);
  }

  // The console's own exit procedure: the screen flushed, the terminal as it was.
  void ConsoleExit() { console.Restore(); }

  // Whether the screen reaches standard error's reader too: standard output
  // a terminal, and the same one.
  static bool ScreenOnStandardError(std::FILE* out, std::FILE* err) {
    return ::isatty(::fileno(out)) && SameFile(out, err);
  }

  static bool SameFile(std::FILE* out, std::FILE* err) {
    struct stat o {
    }, e{};
    return ::fstat(::fileno(out), &o) == 0 && ::fstat(::fileno(err), &e) == 0 &&
           o.st_dev == e.st_dev && o.st_ino == e.st_ino && o.st_rdev == e.st_rdev;
  }

  // A failed run's reason where a script looks, unless the screen is there.
  void SayFailure(int code) {
    if (ScreenOnStandardError(out, err)) return;
    std::string reason = FailureReason(code);
    // The word the program stopped at, when it begins with '/', is a switch it does not know.
    if (code == platform::kExitUsage && reason.starts_with('/')) {
      reason += ": no such DOS switch (--help lists them)";
    }
    if (!reason.empty()) Say(reason);
  }

  // The program's reason for a failed end, as that line gives it; empty when
  // the host has already said why.
  std::string FailureReason(int code) const {
    std::string message = witness.FailureMessage();
    if (!message.empty()) return message;
    if (code == platform::kExitFailed && !said) return "quit after Escape";
    if (code == platform::kExitDamaged) return "sectors stayed lost: the copy keeps the damage";
    return "";
  }

  // A spare target stands in for a refused one; what no cycle took is named.
  void SayUnused() {
    std::string unused;
    for (const auto& [drive, image] : operator_.Unused()) {
      unused += (unused.empty() ? "" : ", ") + std::string(1, DriveLetter(drive)) + ": " + image;
    }
    if (!unused.empty()) Say("not used: " + unused);
  }

  // The run's exit code once the program has ended with `code`; a signal's
  // is the shell's 128 + its number, a missing source's a host error's.
  int Finish(int code) {
    EndWhenAsked();  // a signal during the last saves, after the program's last call
    const int exit_code = ExitCode(code);
    if (tally) {
      // A cycle that failed never reached the question.
      const uint32_t failed_copies = exit_code != 0 && endCode != platform::kExitUsage ? 1 : 0;
      Say("copies made: " + std::to_string(operator_.Cycles()) +
          ", failed: " + std::to_string(failed_copies));
    }
    return exit_code;
  }

  int ExitCode(int code) {
    if (!endReason.empty()) {
      Say(endReason);
      return endCode;
    }
    // File names where the program takes drives: how to say it, in place of
    // the word it stopped at.
    if (const std::string advice = code == platform::kExitUsage ? FileNamesAdvice(dosWords) : "";
        !advice.empty()) {
      Say(advice);
      return code;
    }
    if (code != 0) SayFailure(code);
    if (const std::string advice = rescueAdvice.For(code, witness.FailureMessage());
        !advice.empty()) {
      Say(advice);
    }
    if (code == 0 && !failed && batch) SayUnused();
    return failed && code == platform::kExitOk ? platform::kExitFailed : code;
  }

  std::FILE* out;
  std::FILE* err;
  std::string mapFile;                            // of raw image targets; empty: none
  std::map<std::string, std::string> sourceMaps;  // canonical raw image -> its map
  bool batch;
  bool tally;  // a station's run ends with the count of its copies
  FluxBus fluxBus;
  HostClock clock;
  HostDriveClock driveClock;
  HostTone tone;
  platform::Machine pc;
  HostConsole console;
  DeviceDiskChanges changes;
  Operator operator_;
  RunWitness witness;
  std::string unsavedLine;              // the first copy that did not reach storage
  std::string endReason;                // why the run was asked to end; empty: it was not
  int endCode = platform::kExitFailed;  // the exit code it then ends with
  bool halted = false;
  bool ended = false;  // the program has ended: nothing is left to halt
  bool failed = false;
  bool said = false;  // a line went to standard error
  bool errOnScreen;   // standard error is standard output's file, pipe or terminal
  RescueAdvice rescueAdvice;
  std::vector<std::string> dosWords;  // the DOS command line's, for a syntax error's advice
};

}  // namespace

int RunHost(std::vector<std::string> arguments, const HostIo& io) {
  // Nothing can be told where standard error cannot be opened.
  if (!OpenClosedStandardDescriptors()) return platform::kExitUsage;
  // At every end of the run, what the media kinds held for it goes.
  struct KindsReleased {
    ~KindsReleased() { ReleaseMediaKinds(); }
  } kinds_released;
  RaiseOpenFileLimit();
  Result<HostOptions> parsed = ParseHostOptions(arguments);
  if (!parsed)
    return RefusedWithReport(io, ReportPathIn(arguments), arguments, "", parsed.Reason());
  HostOptions& options = *parsed;
  // Only the report tells the command line again; a /M stack's names are
  // held by the operator, not here too.
  if (options.report.empty()) std::vector<std::string>().swap(arguments);
  if (options.help) {
    std::fputs(kHostHelp, io.out);
    return platform::kExitOk;
  }
  if (options.version) {
    std::fputs(kHostVersion, io.out);
    return platform::kExitOk;
  }
  AddDefaultDrives(options);
  if (const StreamDrive stream = StandardStreamAsDrive(options, io); stream.stream >= 0) {
    // Standard error that is a diskette takes not even the line that says so.
    if (stream.stream == 2) return platform::kExitUsage;
    const char* names[] = {"standard input", "standard output"};
    return RefusedWithReport(io, options.report, arguments, options.commandTail,
                             stream.where + ": the same file as " + names[stream.stream]);
  }
  HeldFiles held;
  if (const Result<> checked = CheckPaths(options, held); !checked) {
    FileLocks::Run().Release();
    return RefusedWithReport(io, options.report, arguments, options.commandTail, checked.Reason());
  }
  if (const std::optional<DriveRoles> roles = RolesOf(options.commandTail, io.environment)) {
    for (const Result<>& checked :
         {CheckStacks(options, *roles), CheckMapTarget(options, *roles)}) {
      if (checked) continue;
      FileLocks::Run().Release();
      return RefusedWithReport(io, options.report, arguments, options.commandTail,
                               checked.Reason());
    }
  }
  if (const Result<> checked = CheckOutputFiles(options, held); !checked) {
    FileLocks::Run().Release();
    // A report that cannot be written is not tried again.
    const bool report_refused = checked.Reason().rfind("--report ", 0) == 0;
    return RefusedWithReport(io, report_refused ? "" : options.report, arguments,
                             options.commandTail, checked.Reason());
  }
  const std::time_t started = std::time(nullptr);
  EndingSignals::Install();
  Session session(options, io, held);
  platform::Machine& pc = session.pc;
  // A script or a log reads standard error: one line per copy at the end.
  const bool summarised = !::isatty(::fileno(io.out)) || !options.report.empty();
  // The run hears the program's journal for its advice and its record.
  int code = RunProgram(pc, [&session](const journal::Event& event) {
    session.rescueAdvice.Heard(event);
    session.witness.Heard(event);
  });
  session.ended = true;
  for (uint8_t drive = 0; drive < pc.bios.DriveCount(); ++drive) pc.bios.Eject(drive);
  FileLocks::Run().Release();
  // The copies first; then the reason of a failed end, as Finish tells it.
  if (summarised) {
    for (const CycleRecord& cycle : session.witness.Cycles()) {
      TellCopyLines(cycle, [&](const std::string& line) { session.Say(line); });
    }
  }
  code = session.Finish(code);
  if (options.report.empty() && options.picture.empty() && options.dfxml.empty() &&
      options.manifest.empty()) {
    return code;
  }
  std::string reason = !session.endReason.empty() ? session.endReason : session.unsavedLine;
  if (reason.empty()) reason = session.FailureReason(code);
  RunRecord run = session.witness.Record(code, reason);
  run.version = kProgramVersion;
  run.arguments = std::move(arguments);
  run.dosCommandLine = options.commandTail;
  run.started = IsoUtc(started);
  run.ended = IsoUtc(std::time(nullptr));
  const auto say = [&session](const std::string& line) { session.Say(line); };
  // The picture first, so that the report tells the status the run ends with.
  if (!options.picture.empty()) {
    // The latest source: a run that read none still shows how it ended.
    const CycleRecord drawn = run.cycles.empty() ? CycleRecord{} : run.cycles.back();
    const std::string svg = PictureSvg(
        drawn, run.cycles.empty() ? SummaryLines(run) : CycleSummary(run, run.cycles.back()));
    std::string picture = svg;
    bool drawn_ok = true;
    if (PngPicture(options.picture)) {
      Result<std::vector<uint8_t>> png = PngOfSvg(svg);
      if (png) {
        picture.assign(png->begin(), png->end());
      } else {
        say(options.picture + ": not written: " + png.Reason());
        drawn_ok = false;
      }
    }
    if ((!drawn_ok || !WriteRunFile(options.picture, picture, say)) &&
        run.exitStatus == platform::kExitOk) {
      run.exitStatus = platform::kExitUsage;
      run.error = RunError{options.picture + ": the picture was not written", std::nullopt,
                           std::nullopt, std::nullopt};
    }
  }
  // The source's files: those of the latest source the run read.
  const CycleRecord* listed = nullptr;
  for (const CycleRecord& cycle : run.cycles) {
    if (cycle.files) listed = &cycle;
  }
  const auto failed_write = [&run](const std::string& what) {
    if (run.exitStatus != platform::kExitOk) return;
    run.exitStatus = platform::kExitUsage;
    run.error = RunError{what + " was not written", std::nullopt, std::nullopt, std::nullopt};
  };
  if (!options.dfxml.empty()) {
    fat::Provenance provenance;
    provenance.version = kProgramVersion;
    for (const std::string& word : run.arguments) {
      provenance.commandLine += (provenance.commandLine.empty() ? "" : " ") + word;
    }
    provenance.startTime = run.started;
    provenance.source = listed ? listed->source.path : "";
    const Result<fat::Listing> none = Failure{"no file system: the source was not read"};
    const Result<fat::Listing>& listing = listed ? *listed->files : none;
    if (!WriteRunFile(
            options.dfxml,
            [&](const ByteSink& out) { return fat::WriteDfxml(provenance, listing, out); }, say)) {
      failed_write(options.dfxml + ": the DFXML");
    }
  }
  if (!options.manifest.empty()) {
    const std::string manifest = listed && *listed->files ? fat::Manifest(**listed->files) : "";
    if (!WriteRunFile(options.manifest, manifest, say)) {
      failed_write(options.manifest + ": the manifest");
    }
  }
  if (!options.report.empty() &&
      !WriteRunFile(
          options.report,
          [&run](const ByteSink& out) -> Result<> {
            WriteReportJson(run, out);
            return {};
          },
          say) &&
      run.exitStatus == platform::kExitOk) {
    run.exitStatus = platform::kExitUsage;
  }
  return run.exitStatus;
}

}  // namespace mirrox::host
