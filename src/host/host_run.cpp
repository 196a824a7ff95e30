/*
 * Takes a run from its arguments to its exit code. RunHost parses the options, adds default
 * drives, checks the paths and, when drive C: is not given, makes a temporary directory for it; a
 * problem in these steps ends the run before the machine is built. Session then builds the machine
 * and ties it to the host's clock, keys, output and drives. When the program returns, the drives
 * are ejected while the session still stands.
 */
#include "host/host_run.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "control/program.h"
#include "host/device_changes.h"
#include "host/device_media.h"
#include "host/floppy_medium.h"
#include "host/host_clock.h"
#include "host/host_options.h"
#include "host/image_medium.h"
#include "host/kernel.h"
#include "host/operator.h"
#include "host/piped_keys.h"
#include "host/plain_console.h"
#include "host/terminal_keys.h"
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

// Where the options leave out drives A:, B: and C:, the defaults.
void AddDefaultDrives(HostOptions& options) {
  const std::pair<char, const char*> devices[] = {{'A', "/dev/fd0"}, {'B', "/dev/fd1"}};
  for (const auto& [letter, device] : devices) {
    // A letter the options already use, for images or for a fixed directory, is left alone, and
    // its device is not asked about.
    if (!options.drives.count(letter) && !options.fixed.count(letter) &&
        KindOfPath(device) == MediumKind::kFloppyDrive && FloppyDriveType(SystemKernel(), device)) {
      options.drives[letter].images = {device};
    }
  }
}

// Gives the reason the path cannot be used, or an empty string. The one-device rule is tested for
// each path, so a stack of two images and a device fails when its turn comes to the device.
std::string CheckPath(const DriveStack& stack, const std::string& path) {
  const MediumKind kind = KindOfPath(path);
  if (!IsDevice(kind)) return ImageMedium::Check(path);
  if (stack.images.size() != 1) return "a drive holds image files or one device";
  return CheckDevice(SystemKernel(), path, kind);
}

// Stops at the first problem and puts the drive and path before it, as in "drive A: x.img: not a
// regular file".
std::string CheckPaths(const HostOptions& options) {
  for (const auto& [letter, stack] : options.drives) {
    for (const std::string& path : stack.images) {
      const std::string problem = CheckPath(stack, path);
      if (!problem.empty()) return std::string("drive ") + letter + ": " + path + ": " + problem;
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

// A directory only this run can reach, for the default buffer file.
class PrivateDirectory {
 public:
  explicit PrivateDirectory(const std::string& parent) {
    std::string pattern = (fs::path(parent) / "mirrox-XXXXXX").string();
    // mkdtemp replaces the six X's in place and makes the directory for its owner alone. On
    // failure `path_` stays empty, which RunHost tests.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PrivateDirectory() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  // A copy's destructor would remove the directory while the other object still used it.
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A drive whose stack is one device: a real drive.
std::map<uint8_t, RealDrive> RealDrives(const HostOptions& options) {
  std::map<uint8_t, RealDrive> drives;
  for (const auto& [letter, stack] : options.drives) {
    // CheckPaths has refused a device in a longer stack, so only a stack of one can be a real
    // drive.
    if (stack.images.size() != 1) continue;
    const std::string& path = stack.images.front();
    if (const MediumKind kind = KindOfPath(path); IsDevice(kind)) {
      // Drives are numbered from 0: 'A' gives 0 and 'C' gives 2.
      drives[static_cast<uint8_t>(letter - 'A')] = {path, kind, SysfsOf(path)};
    }
  }
  return drives;
}

// Holds the machine and the host objects it works with, which refer to one another. Copying is
// barred because the links, and the `this` pointers caught in the lambdas, would still lead to the
// old object.
struct Session {
  Session(const HostOptions& options, const HostIo& io)
      : tone(io.out),
        pc(clock, tone, {options.heapBytes, options.emsPages}),
        plain(io.out, pc.console, ::isatty(::fileno(io.out)) != 0),
        keys(KeysFor(options, io)),
        real_drives(RealDrives(options)),
        diagnostics([err = io.err](const std::string& line) {
          std::fprintf(err, "mirrox: %s\n", line.c_str());
        }),
        changes(SystemKernel(), real_drives, diagnostics),
        operator_(pc.bios, Stacks(options), Factory(), options.batch, keys.get(), Changes()) {
    for (const auto& [letter, stack] : options.drives) {
      const auto drive = static_cast<uint8_t>(letter - 'A');
      uint8_t type = stack.type;
      if (auto real = real_drives.find(drive); real != real_drives.end()) {
        const RealDrive& device = real->second;
        // A type stated in the options wins over the one asked of the device.
        if (!stack.typeGiven)
          type = DeviceDriveType(SystemKernel(), device.path, device.kind, type);
        if (DeviceIsFixed(SystemKernel(), device.path, device.kind)) {
          pc.dos.fixedMediaDrives.insert(drive);
        }
        // Kept by path, since the function from Factory is handed a path and no drive number.
        types[device.path] = type;
      }
      pc.bios.AttachDrive(drive, type);
    }
    for (const auto& [letter, directory] : options.fixed) {
      pc.dos.MapFixedDrive(static_cast<uint8_t>(letter - 'A'), {directory, std::nullopt});
    }
    pc.dos.versionMajor = options.dosMajor;
    pc.dos.versionMinor = options.dosMinor;
    pc.dos.verifyState = options.verify;
    pc.dos.SetCommandTail(options.commandTail);
    pc.dos.SetEnvironment(io.environment);
    pc.console.AddObserver(&operator_);
    pc.console.AddObserver(&plain);
    // Keys reach the machine through `operator_`, which was given the host's key source when it
    // was built, or null with --batch.
    pc.keyboard.SetSource(&operator_);
    pc.diagnostics = diagnostics;
    pc.runtime.exitProc = [this] { ConsoleExit(); };
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // With --batch standard input is not read at all.
  static std::unique_ptr<platform::KeySource> KeysFor(const HostOptions& options,
                                                      const HostIo& io) {
    if (options.batch) return nullptr;
    if (::isatty(io.keysFd)) return std::make_unique<TerminalKeys>(io.keysFd);
    return std::make_unique<PipedKeys>(io.keysFd);
  }

  // The console's own exit procedure: the screen flushed, the terminal as it was.
  void ConsoleExit() {
    plain.Flushed();
    // With piped keys or none the cast gives null, and there is no terminal to restore.
    if (auto* terminal = dynamic_cast<TerminalKeys*>(keys.get())) terminal->Restore();
  }

  // The map is searched at each call, not when the function is made: the constructor fills it
  // after `operator_` has been given this function. A path without an entry, such as an image
  // file, gets type 0.
  Operator::MediumFactory Factory() {
    return [this](const std::string& path) {
      auto type = types.find(path);
      return MakeMedium(SystemKernel(), path, type == types.end() ? 0 : type->second, diagnostics);
    };
  }

  // Real drives share the one `changes` object; drives holding image files get no entry.
  std::map<uint8_t, DiskChanges*> Changes() {
    std::map<uint8_t, DiskChanges*> drives;
    for (const auto& [drive, device] : real_drives) drives[drive] = &changes;
    return drives;
  }

  static std::map<uint8_t, std::vector<std::string>> Stacks(const HostOptions& options) {
    std::map<uint8_t, std::vector<std::string>> stacks;
    for (const auto& [letter, stack] : options.drives) {
      stacks[static_cast<uint8_t>(letter - 'A')] = stack.images;
    }
    return stacks;
  }

  // Members are built in this order: `pc` needs the clock and tone, `plain` needs the console in
  // `pc`, `changes` needs `real_drives` and `diagnostics`, and `operator_` needs nearly all of
  // them. Moving a declaration could hand out an object not yet built.
  HostClock clock;
  HostTone tone;
  platform::Machine pc;
  PlainConsole plain;
  std::unique_ptr<platform::KeySource> keys;
  std::map<uint8_t, RealDrive> real_drives;
  std::map<std::string, uint8_t> types;  // each device's drive type
  Diagnostics diagnostics;
  DeviceDiskChanges changes;
  Operator operator_;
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
  // Comes before the checks, so that the default devices are checked too.
  AddDefaultDrives(options);
  if (const std::string problem = CheckPaths(options); !problem.empty()) {
    return HostError(io, problem);
  }
  // Declared ahead of `session` and so destroyed after it: the directory must outlast the machine
  // that has it as drive C:.
  std::unique_ptr<PrivateDirectory> private_c;
  if (!options.fixed.count(kBufferDrive) && !options.drives.count(kBufferDrive)) {
    private_c = std::make_unique<PrivateDirectory>(io.temporaryDirectory);
    if (private_c->path().empty()) {
      return HostError(io, "cannot make a private directory in " + io.temporaryDirectory);
    }
    options.fixed[kBufferDrive] = private_c->path();
  }

  Session session(options, io);
  platform::Machine& pc = session.pc;
  const int code = RunProgram(pc);
  for (uint8_t drive = 0; drive < pc.bios.DriveCount(); ++drive) pc.bios.Eject(drive);
  return code;
}

}  // namespace mirrox::host
