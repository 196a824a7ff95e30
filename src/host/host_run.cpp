#include "host/host_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "control/program.h"
#include "host/host_clock.h"
#include "host/host_console.h"
#include "host/host_options.h"
#include "host/host_tone.h"
#include "host/image_medium.h"
#include "host/operator.h"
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
    struct stat info {};
    if (!options.drives.count(letter) && !options.fixed.count(letter) &&
        ::stat(device, &info) == 0) {
      options.drives[letter] = DriveStack{};  // floppy devices stay empty in this release
    }
  }
}

std::string CheckPaths(const HostOptions& options) {
  for (const auto& [letter, stack] : options.drives) {
    for (const std::string& path : stack.images) {
      const std::string problem = ImageMedium::Check(path);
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
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PrivateDirectory() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Session {
  Session(const HostOptions& options, const HostIo& io)
      : tone([fd = ::fileno(io.out)] { return FindSpeaker(fd); }),
        pc(clock, tone, {options.heapBytes, options.emsPages}),
        console(pc.console, io.out, io.keysFd, options.batch),
        operator_(
            pc.bios, Stacks(options),
            [](const std::string& path) { return std::make_unique<ImageMedium>(path); },
            options.batch, console.Keys()) {
    tone.terminalBell = console.TerminalBell();
    for (const auto& [letter, stack] : options.drives) {
      pc.bios.AttachDrive(static_cast<uint8_t>(letter - 'A'), stack.type);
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
    pc.keyboard.SetSource(&operator_);
    pc.diagnostics = [err = io.err](const std::string& line) {
      std::fprintf(err, "mirrox: %s\n", line.c_str());
    };
    pc.runtime.exitProc = [this] { ConsoleExit(); };
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The console's own exit procedure: the screen flushed, the terminal as it was.
  void ConsoleExit() { console.Restore(); }

  static std::map<uint8_t, std::vector<std::string>> Stacks(const HostOptions& options) {
    std::map<uint8_t, std::vector<std::string>> stacks;
    for (const auto& [letter, stack] : options.drives) {
      stacks[static_cast<uint8_t>(letter - 'A')] = stack.images;
    }
    return stacks;
  }

  HostClock clock;
  HostTone tone;
  platform::Machine pc;
  HostConsole console;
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
  AddDefaultDrives(options);
  if (const std::string problem = CheckPaths(options); !problem.empty()) {
    return HostError(io, problem);
  }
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
