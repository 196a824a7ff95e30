#include "host/run/host_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "platform/ems.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace {

constexpr size_t kTailChars = 127;
constexpr uint32_t kMaxHeapKb = 640;
constexpr uint32_t kMaxEmsKb = 32768;
constexpr uint32_t kMaxRereads = 99;
constexpr uint32_t kEmsPageKb = platform::Ems::kPageBytes / 1024;

std::optional<uint32_t> Number(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// "X=REST" with a drive letter; the letter is upper-cased.
bool DriveAssignment(const std::string& value, char& letter, std::string& rest) {
  if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
    return false;
  }
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  rest = value.substr(2);
  return true;
}

// The paths of a stack, split at its commas. A backslash before a comma or a
// backslash makes that one part of the path; any other backslash stays. The
// stack's room is taken once and each path kept at its own length: a /M
// stack may name a thousand targets, held for the whole run.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  parts.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  std::string part;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\\')) {
      part.push_back(text[++i]);
    } else if (c == ',') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

// "360, 1200, 720, 1440 or 2880", from the drive types the PC knows.
std::string DriveTypeNames(const std::string& between, const std::string& last) {
  std::string names;
  for (size_t i = 0; i < platform::kDriveTypes.size(); ++i) {
    if (i > 0) names += i + 1 == platform::kDriveTypes.size() ? last : between;
    names += std::to_string(platform::kDriveTypes[i].kiloBytes);
  }
  return names;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  Result<HostOptions> Run() {
    std::vector<std::string> tail;
    for (index_ = 0; index_ < arguments_.size(); ++index_) {
      const std::string& argument = arguments_[index_];
      if (argument == "--") {
        tail.insert(tail.end(), arguments_.begin() + static_cast<long>(index_) + 1,
                    arguments_.end());
        break;
      }
      // The short forms every Unix program takes; DOS switches begin with '/'.
      std::string option = argument;
      if (argument == "-h") option = "--help";
      if (argument == "-V") option = "--version";
      if (option.rfind("--", 0) != 0) {
        tail.push_back(argument);
        continue;
      }
      if (Result<> done = Option(option); !done) return done.Failed();
    }
    if (Result<> done = CheckLetters(); !done) return done.Failed();
    for (const std::string& word : tail) {
      if (!options_.commandTail.empty()) options_.commandTail += ' ';
      options_.commandTail += word;
    }
    // DOS passes at most 127 characters; a cut tail would drop switches unseen.
    if (options_.commandTail.size() > kTailChars) {
      return Failure{"the DOS command line has " + std::to_string(options_.commandTail.size()) +
                     " characters; DOS passes at most " + std::to_string(kTailChars)};
    }
    return std::move(options_);
  }

 private:
  static Failure Twice(const std::string& option, char letter) {
    return {option + " " + letter + "=... is given twice; each drive letter once"};
  }

  // The value of "--name=value" or of "--name value".
  Result<std::string> Value(const std::string& argument, const std::string& name) {
    if (argument.size() > name.size() && argument[name.size()] == '=') {
      return argument.substr(name.size() + 1);
    }
    if (index_ + 1 >= arguments_.size()) return Failure{name + " needs a value"};
    return arguments_[++index_];
  }

  Result<> Option(const std::string& argument) {
    const std::string name = argument.substr(0, argument.find('='));
    const bool has_inline = name.size() != argument.size();
    if (name == "--batch" || name == "--quiet" || name == "--help" || name == "--version") {
      if (has_inline) return Failure{name + " takes no value"};
      if (name == "--batch") options_.batch = true;
      if (name == "--quiet") options_.quiet = true;
      if (name == "--help") options_.help = true;
      if (name == "--version") options_.version = true;
      return {};
    }
    if (name == "--rescue") return Rescue(has_inline ? argument.substr(name.size() + 1) : "8");
    if (name == "--repeat") return Repeat(argument.substr(name.size()));
    // Each option that takes a value, and what takes the value in.
    using Taker = Result<> (Parser::*)(const std::string& value);
    const std::pair<const char*, Taker> takers[] = {
        {"--drive", &Parser::Drive},     {"--drive-type", &Parser::DriveType},
        {"--fixed", &Parser::Fixed},     {"--ems", &Parser::Ems},
        {"--memory", &Parser::Memory},   {"--dos-version", &Parser::DosVersion},
        {"--verify", &Parser::Verify},   {"--timing", &Parser::Timing},
        {"--flux-bus", &Parser::Bus},    {"--report", &Parser::Report},
        {"--picture", &Parser::Picture}, {"--readings", &Parser::Readings},
        {"--map", &Parser::Map},         {"--source-map", &Parser::SourceMap},
    };
    for (const auto& [option, take] : takers) {
      if (name != option) continue;
      Result<std::string> value = Value(argument, name);
      if (!value) return value.Failed();
      return (this->*take)(*value);
    }
    return Failure{"unknown option " + name + " (see --help)"};
  }

  // "X=PATH[,PATH...]" of `option`: the letter and the paths.
  static Result<> Paths(const std::string& option, const std::string& value, char& letter,
                        std::vector<std::string>& images) {
    std::string paths;
    if (!DriveAssignment(value, letter, paths)) {
      return Failure{option + " " + value + ": expected X=PATH[,PATH...]"};
    }
    images = SplitCommas(paths);
    if (std::any_of(images.begin(), images.end(), [](const std::string& p) { return p.empty(); })) {
      return Failure{option + " " + value + ": an empty path"};
    }
    return {};
  }

  Result<> Drive(const std::string& value) {
    char letter = 0;
    std::vector<std::string> images;
    if (Result<> given = Paths("--drive", value, letter, images); !given) return given;
    if (options_.drives.count(letter)) return Twice("--drive", letter);
    options_.drives[letter].images = std::move(images);
    return {};
  }

  Result<> DriveType(const std::string& value) {
    char letter = 0;
    std::string kind;
    if (!DriveAssignment(value, letter, kind)) {
      return Failure{"--drive-type " + value + ": expected X=" + DriveTypeNames("|", "|")};
    }
    const auto kilo_bytes = Number(kind);
    const platform::DriveTypeRow* row =
        kilo_bytes && *kilo_bytes <= UINT16_MAX
            ? platform::DriveTypeNamed(static_cast<uint16_t>(*kilo_bytes))
            : nullptr;
    if (!row || kind != std::to_string(row->kiloBytes)) {
      return Failure{"--drive-type " + value + ": the type is " + DriveTypeNames(", ", " or ")};
    }
    if (types_.count(letter)) return Twice("--drive-type", letter);
    types_[letter] = row->type;
    return {};
  }

  Result<> Fixed(const std::string& value) {
    char letter = 0;
    std::string directory;
    if (!DriveAssignment(value, letter, directory))
      return Failure{"--fixed " + value + ": expected X=DIR"};
    if (options_.fixed.count(letter)) return Twice("--fixed", letter);
    options_.fixed[letter] = directory;
    return {};
  }

  Result<> Ems(const std::string& value) {
    const auto kb = Number(value);
    if (!kb || *kb % kEmsPageKb != 0 || *kb > kMaxEmsKb) {
      return Failure{"--ems " + value + ": a number of KB, a multiple of 16 up to 32768 (0: none)"};
    }
    options_.emsPages = static_cast<uint16_t>(*kb / kEmsPageKb);
    return {};
  }

  Result<> Memory(const std::string& value) {
    const auto kb = Number(value);
    if (!kb || *kb > kMaxHeapKb) return Failure{"--memory " + value + ": a number of KB up to 640"};
    options_.heapBytes = *kb * 1024;
    return {};
  }

  Result<> DosVersion(const std::string& value) {
    const Failure wrong{"--dos-version " + value + ": expected M.NN, such as 6.22 or 3.30"};
    const size_t dot = value.find('.');
    if (dot == std::string::npos || value.size() - dot != 3) return wrong;
    const auto major = Number(value.substr(0, dot));
    const auto minor = Number(value.substr(dot + 1));
    if (!major || !minor || *major > 255 || *minor > 99) return wrong;
    options_.dosMajor = static_cast<uint8_t>(*major);
    options_.dosMinor = static_cast<uint8_t>(*minor);
    return {};
  }

  // "" (until ended) or "=N" with N at least 1; a station's copies are a batch run.
  Result<> Repeat(const std::string& rest) {
    options_.batch = true;
    options_.repeatGiven = true;
    if (rest.empty()) {
      options_.repeat = 0;
      return {};
    }
    const std::optional<uint32_t> cycles = Number(rest.substr(1));
    if (!cycles || *cycles == 0)
      return Failure{"--repeat" + rest + ": the cycles are a number from 1"};
    options_.repeat = *cycles;
    return {};
  }

  Result<> Bus(const std::string& value) {
    if (value != "ibm" && value != "shugart") {
      return Failure{"--flux-bus " + value + ": ibm or shugart"};
    }
    options_.fluxBus = value == "ibm" ? FluxBus::kIbmPc : FluxBus::kShugart;
    return {};
  }

  Result<> Timing(const std::string& value) {
    if (value != "real") return Failure{"--timing " + value + ": the timing is real"};
    options_.timingReal = true;
    return {};
  }

  Result<> Rescue(const std::string& value) {
    const auto rereads = Number(value);
    if (!rereads || *rereads > kMaxRereads) {
      return Failure{"--rescue=" + value + ": the re-reads of a bad sector, 0 to 99"};
    }
    options_.rescue = true;
    options_.rescueRereads = static_cast<uint8_t>(*rereads);
    return {};
  }

  Result<> Readings(const std::string& value) {
    char letter = 0;
    std::vector<std::string> images;
    if (Result<> given = Paths("--readings", value, letter, images); !given) return given;
    if (readings_.count(letter)) return Twice("--readings", letter);
    readings_[letter] = std::move(images);
    return {};
  }

  Result<> Map(const std::string& value) { return OutputFile("--map", value, options_.mapFile); }

  Result<> SourceMap(const std::string& value) {
    const size_t equals = value.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
      return Failure{"--source-map " + value + ": expected IMAGE=MAPFILE"};
    }
    const std::string image = value.substr(0, equals);
    if (options_.sourceMaps.count(image)) {
      return Failure{"--source-map " + image + "=... is given twice; one map for each image"};
    }
    options_.sourceMaps[image] = value.substr(equals + 1);
    return {};
  }

  Result<> Report(const std::string& value) {
    return OutputFile("--report", value, options_.report);
  }
  Result<> Picture(const std::string& value) {
    return OutputFile("--picture", value, options_.picture);
  }

  Result<> OutputFile(const std::string& name, const std::string& value, std::string& path) {
    if (value.empty()) return Failure{name + " needs a file name"};
    if (!path.empty()) return Failure{name + " is given twice"};
    path = value;
    return {};
  }

  Result<> Verify(const std::string& value) {
    if (value != "on" && value != "off") return Failure{"--verify " + value + ": on or off"};
    options_.verify = value == "on" ? 1 : 0;
    return {};
  }

  Result<> CheckLetters() {
    for (auto& [letter, images] : readings_) {
      if (!options_.drives.count(letter) || options_.drives[letter].images.empty()) {
        return Failure{std::string("--readings ") + letter + "=...: drive " + letter +
                       ": has no --drive with the source"};
      }
      options_.drives[letter].readings = std::move(images);
    }
    for (const auto& [letter, type] : types_) {
      if (!options_.drives.count(letter)) options_.drives[letter] = DriveStack{};
      options_.drives[letter].type = type;
      options_.drives[letter].typeGiven = true;
    }
    for (const auto& [letter, directory] : options_.fixed) {
      if (options_.drives.count(letter)) {
        return Failure{std::string("drive ") + letter +
                       ": is both a diskette drive and a fixed drive"};
      }
    }
    return {};
  }

  const std::vector<std::string>& arguments_;
  size_t index_ = 0;
  HostOptions options_;
  std::map<char, uint8_t> types_;
  std::map<char, std::vector<std::string>> readings_;
};

}  // namespace

Result<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments) {
  return Parser(arguments).Run();
}

const char* const kHostHelp =
    "Usage: mirrox [HOST OPTIONS] [--] DOS-COMMAND-LINE\n"
    "Duplicates DOS diskettes and diskette images track by track on an emulated PC.\n"
    "\n"
    "Host options:\n"
    "  --drive X=PATH[,PATH...]   diskette drive X with a stack of image files\n"
    "                             (a comma in a path is written \\, and a backslash \\\\),\n"
    "                             or a real drive: /dev/fdN, a USB floppy drive, or\n"
    "                             gw[:DEVICE][#UNIT], a drive on a flux board\n"
    "                             (default A: = /dev/fd0, B: = /dev/fd1 where they exist)\n"
    "  --drive-type X=360|1200|720|1440|2880\n"
    "                             the type of drive X (default 1440; /dev/fdN: the\n"
    "                             floppy driver's)\n"
    "  --fixed X=DIR              fixed drive X over a host directory\n"
    "                             (default C: = a private directory removed at exit)\n"
    "  --ems KB                   expanded memory, in 16 KB pages; 0 for none (1024)\n"
    "  --memory KB                free conventional memory at start (576)\n"
    "  --dos-version M.NN         the DOS version reported (6.22)\n"
    "  --verify on|off            the DOS VERIFY state at start (off)\n"
    "  --timing real              each track side takes as long as on a real drive\n"
    "  --flux-bus ibm|shugart     the cable of a flux board's drives (ibm)\n"
    "  --batch                    answer the prompts as an operator would; no keys are read\n"
    "  --rescue[=N]               read past damage: a track side that cannot be read is\n"
    "                             read sector by sector, each bad sector N more times (8);\n"
    "                             the copy keeps what was salvaged and marks the rest\n"
    "  --readings X=PATH[,PATH...]\n"
    "                             further readings of the source diskette in drive X,\n"
    "                             taken only when a rescue asks for another reading\n"
    "  --map FILE                 write a GNU ddrescue mapfile of each raw image target\n"
    "  --source-map IMAGE=FILE    read the raw source IMAGE as damaged where its ddrescue\n"
    "                             mapfile FILE does not mark it finished (repeatable)\n"
    "  --report FILE              a JSON record of the run, written when it ends\n"
    "  --picture FILE.svg         a picture of the source diskette as read, sector by sector\n"
    "  --quiet                    for a log: progress lines only as they end, no bell\n"
    "  --repeat[=N]               with real drives, copy again after each copy as the\n"
    "                             next diskettes come, N times or until ended (--batch)\n"
    "  --help, -h, --version, -V  this text; the version\n"
    "\n"
    "Every other argument, and everything after --, is the DOS command line:\n"
    "  mirrox --drive A=src.img --drive B=copy.img --batch A: B:\n"
    "  mirrox --drive A=src.img,copy1.img,copy2.img --batch /M A: A:\n"
    "A real drive: a diskette read to an image, an image written to a diskette:\n"
    "  mirrox --drive A=/dev/fd0 --drive B=disk.img --batch A: B:\n"
    "  mirrox --drive A=disk.img --drive B=/dev/fd0 --batch A: B:\n"
    "With --batch a real drive makes one copy; with --repeat it takes the next\n"
    "diskette when the person at the drive changes it (one line on stderr says that\n"
    "it waits) and the run ends with a tally of the copies.\n"
    "Run with no DOS command line for the program's own usage text.\n"
    "A file without its owner's write bit (chmod u-w) is a write-protected diskette;\n"
    "a missing or empty file is a blank one.\n";

}  // namespace mirrox::host
