#include "host/run/host_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "options/command_line.h"
#include "platform/ems.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace {

constexpr size_t kTailChars = 127;
constexpr uint32_t kMaxHeapKb = 640;
// At 16 KB a page this is 2048 pages, well within the uint16_t that holds the page count.
constexpr uint32_t kMaxEmsKb = 32768;
constexpr uint32_t kMaxRereads = 99;
constexpr uint32_t kEmsPageKb = platform::Ems::kPageBytes / 1024;

// Accepts decimal digits and nothing else: "12x" stops before the end, "-1" and "+1" do not start
// with a digit, and 4294967296 is out of range, so each gives nullopt. Leading zeros pass, "010"
// being 10, so a caller that wants the exact spelling has to check it itself.
std::optional<uint32_t> Number(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// "X=REST" with a drive letter; the letter is upper-cased.
bool DriveAssignment(const std::string& value, char& letter, std::string& rest) {
  // At least one character must follow the '=', so "A=" is refused here. The casts are needed
  // because isalpha and toupper are undefined for negative char values.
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
    // Looks one character ahead, so a backslash at the very end stays in the path. "a\,b,c" gives
    // "a,b" and "c", while "dir\x" is left as it is.
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\\')) {
      part.push_back(text[++i]);
    } else if (c == ',') {
      // Copies the path and then clears `part`, which so keeps its room for the next one; the
      // stored copy does not carry along room left by a longer path.
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  // The last path has no comma behind it. Text ending in a comma therefore gives an empty last
  // path, which Paths refuses.
  parts.push_back(part);
  return parts;
}

// "360, 1200, 720, 1440 or 2880", from the drive types the PC knows.
std::string DriveTypeNames(const std::string& between, const std::string& last) {
  std::string names;
  for (size_t i = 0; i < platform::kDriveTypes.size(); ++i) {
    // `last` goes before the final name only, so a sentence can end in " or " while a syntax line
    // uses "|" throughout.
    if (i > 0) names += i + 1 == platform::kDriveTypes.size() ? last : between;
    names += std::to_string(platform::kDriveTypes[i].kiloBytes);
  }
  return names;
}

// The word that begins the short form: copy SRC DST [DST...] [SWITCHES].
constexpr std::string_view kCopyWord = "copy";

// One switch of a word of switches: a letter (or ?) alone or with +, - or a
// digit; the buffer file's /B may have its name glued on, at the word's end.
bool IsSwitchPart(std::string_view part, bool last) {
  if (part.empty()) return false;
  const auto letter = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
  if (letter != '?' && (letter < 'A' || letter > 'Z')) return false;
  if (letter == 'B' && last) return true;
  if (part.size() == 1) return true;
  const char after = part[1];
  return part.size() == 2 &&
         (after == '+' || after == '-' || std::isdigit(static_cast<unsigned char>(after)));
}

// A switch word whose last switch is a bare /B: the next word is its file.
bool EndsWithBareB(std::string_view word) {
  const size_t last = word.rfind('/');
  return word.size() - last == 2 && std::toupper(static_cast<unsigned char>(word[last + 1])) == 'B';
}

// Whether a word of switches has /M among them.
bool NamesMultiCopy(std::string_view word) {
  for (size_t at = word.find('/'); at != std::string_view::npos; at = word.find('/', at + 1)) {
    if (at + 1 < word.size() && std::toupper(static_cast<unsigned char>(word[at + 1])) == 'M') {
      return true;
    }
  }
  return false;
}

// A drive and switches glued, as the program takes them: "A:/C".
bool IsDriveWithSwitches(const std::string& word) {
  return word.size() > 2 && IsDriveToken(word.substr(0, 2)) && IsDosSwitch(word.substr(2));
}

// "A=x\,y.img" for the path x,y.img: a stack's commas and backslashes escaped.
std::string Escaped(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    if (c == ',' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  Result<HostOptions> Run() {
    std::vector<std::string> tail;
    bool options_end = false;  // after --, every word is the command line's
    bool short_form = false;
    for (index_ = 0; index_ < arguments_.size(); ++index_) {
      const std::string& argument = arguments_[index_];
      if (!options_end && argument == "--") {
        options_end = true;
        continue;
      }
      // DOS switches begin with '/'; a word that begins with '-' is the host's.
      if (options_end || argument.size() < 2 || argument[0] != '-') {
        if (tail.empty() && !options_end && argument == kCopyWord) short_form = true;
        tail.push_back(argument);
        continue;
      }
      // The short forms every Unix program takes.
      std::string option = argument;
      if (argument == "-h") option = "--help";
      if (argument == "-V") option = "--version";
      if (option.rfind("--", 0) != 0)
        return Failure{"unknown option " + argument + " (see --help)"};
      if (Result<> done = Option(option); !done) return done.Failed();
    }
    if (short_form) {
      if (Result<> done = ShortForm(tail); !done) return done.Failed();
    } else {
      options_.dosWords = tail;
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
    // The following word is taken whatever it looks like, even if it begins with "--"; only the
    // end of the arguments makes the value missing.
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
    // A count of these is given after '=': the next word is the command line's.
    if (name == "--rescue" || name == "--repeat") {
      if (!has_inline && index_ + 1 < arguments_.size() && Number(arguments_[index_ + 1])) {
        const std::string& count = arguments_[index_ + 1];
        return Failure{name + " " + count + ": the count is given as " + name + "=" + count};
      }
      if (name == "--rescue") return Rescue(has_inline ? argument.substr(name.size() + 1) : "8");
      return Repeat(argument.substr(name.size()));
    }
    // Each option that takes a value, and what takes the value in.
    using Taker = Result<> (Parser::*)(const std::string& value);
    const std::pair<const char*, Taker> takers[] = {
        {"--drive", &Parser::Drive},
        {"--drive-type", &Parser::DriveType},
        {"--fixed", &Parser::Fixed},
        {"--ems", &Parser::Ems},
        {"--memory", &Parser::Memory},
        {"--dos-version", &Parser::DosVersion},
        {"--verify", &Parser::Verify},
        {"--timing", &Parser::Timing},
        {"--flux-bus", &Parser::Bus},
        {"--report", &Parser::Report},
        {"--picture", &Parser::Picture},
        {"--readings", &Parser::Readings},
        {"--map", &Parser::Map},
        {"--source-map", &Parser::SourceMap},
        {"--dfxml", &Parser::Dfxml},
        {"--manifest", &Parser::Manifest},
        {"--code-page", &Parser::CodePage},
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
    // Catches "A=x,,y" and a trailing comma. An empty path is an error rather than a gap in the
    // stack.
    if (std::any_of(images.begin(), images.end(), [](const std::string& p) { return p.empty(); })) {
      return Failure{option + " " + value + ": an empty path"};
    }
    return {};
  }

  Result<> Drive(const std::string& value) {
    char letter = 0;
    std::vector<std::string> images;
    if (Result<> given = Paths("--drive", value, letter, images); !given) return given;
    // A second stack for the same letter is refused instead of replacing or extending the first.
    // DriveAssignment has upper-cased the letter, so "a=" and "A=" count as the same drive.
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
    // The range test comes before the cast: 65896 would wrap to 360 in 16 bits and pass as a 360
    // KB drive.
    const platform::DriveTypeRow* row =
        kilo_bytes && *kilo_bytes <= UINT16_MAX
            ? platform::DriveTypeNamed(static_cast<uint16_t>(*kilo_bytes))
            : nullptr;
    // Comparing with the number written back refuses spellings such as "0360", which Number
    // accepts.
    if (!row || kind != std::to_string(row->kiloBytes)) {
      return Failure{"--drive-type " + value + ": the type is " + DriveTypeNames(", ", " or ")};
    }
    if (types_.count(letter)) return Twice("--drive-type", letter);
    // Kept aside for CheckLetters; an entry in options_.drives at this point would make a later
    // --drive for the letter look like a repetition.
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
    // Only whole pages are accepted, so nothing is rounded: 1024 gives 64 pages, 1000 is refused,
    // and 0 gives none.
    if (!kb || *kb % kEmsPageKb != 0 || *kb > kMaxEmsKb) {
      return Failure{"--ems " + value + ": a number of KB, a multiple of 16 up to 32768 (0: none)"};
    }
    options_.emsPages = static_cast<uint16_t>(*kb / kEmsPageKb);
    return {};
  }

  Result<> Memory(const std::string& value) {
    const auto kb = Number(value);
    if (!kb || *kb > kMaxHeapKb) return Failure{"--memory " + value + ": a number of KB up to 640"};
    // Stored in bytes: 576 becomes 589824. The limit of 640 keeps the product far from
    // overflowing.
    options_.heapBytes = *kb * 1024;
    return {};
  }

  Result<> DosVersion(const std::string& value) {
    const Failure wrong{"--dos-version " + value + ": expected M.NN, such as 6.22 or 3.30"};
    const size_t dot = value.find('.');
    // Demands exactly two characters after the first dot. "6.22" has size 4 and its dot at 1,
    // which leaves 3 with the dot; "3.3" is refused, since it could mean 3.03 as well as 3.30.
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
      // Zero stands for "until ended". That is why an explicit "=0" is refused below instead of
      // being taken for an endless run.
      options_.repeat = 0;
      return {};
    }
    // Option passes everything behind the name, so substr(1) drops the '='. A bare "--repeat="
    // leaves an empty text, which Number refuses.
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
    // Zero is allowed and still turns the rescue on, with no re-reads of a bad sector. The limit
    // of 99 also makes the cast to uint8_t lossless.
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
    // Held back because the drive may not have been named yet; CheckLetters refuses readings whose
    // letter has no --drive.
    readings_[letter] = std::move(images);
    return {};
  }

  Result<> Map(const std::string& value) { return OutputFile("--map", value, options_.mapFile); }

  Result<> SourceMap(const std::string& value) {
    // Splits at the first '=', so the map file's name may contain one but the image's may not:
    // "a=b=c" is image "a" with map "b=c". Both sides must be non-empty.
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
  Result<> Dfxml(const std::string& value) { return OutputFile("--dfxml", value, options_.dfxml); }
  Result<> Manifest(const std::string& value) {
    return OutputFile("--manifest", value, options_.manifest);
  }
  Result<> CodePage(const std::string& value) {
    if (value != "437" && value != "865") return Failure{"--code-page " + value + ": 437 or 865"};
    options_.codePage = static_cast<uint16_t>(value == "437" ? 437 : 865);
    return {};
  }

  // A path that is not empty marks the option as already given, so an empty value has to be
  // refused first, or a repetition after it would go unnoticed.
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

  // "copy SRC DST [DST...] [SWITCHES]": drive A: holds the source, drive B:
  // the targets, and a batch run copies them, with /M where there are several.
  Result<> ShortForm(std::vector<std::string>& tail) {
    const std::string usage = "mirrox copy SRC DST [DST...] [SWITCHES]";
    std::vector<std::string> paths;
    std::vector<std::string> dos = {"A:", "B:"};
    bool multi_given = false;
    for (size_t i = 1; i < tail.size(); ++i) {
      const std::string& word = tail[i];
      if (IsDosSwitch(word)) {
        dos.push_back(word);
        multi_given = multi_given || NamesMultiCopy(word);
        if (EndsWithBareB(word) && i + 1 < tail.size()) dos.push_back(tail[++i]);
      } else if (IsDriveToken(word) || IsDriveWithSwitches(word)) {
        return Failure{"copy takes files, not drive letters such as " + word + ": " + usage};
      } else {
        paths.push_back(word);
      }
    }
    if (paths.size() < 2) return Failure{"copy needs a source and a target: " + usage};
    if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); })) {
      return Failure{"copy: an empty path"};
    }
    for (const char letter : {'A', 'B'}) {
      if (options_.drives.count(letter)) {
        return Failure{std::string("copy gives drive ") + letter + ": its files; --drive " +
                       letter + "=... is given too"};
      }
    }
    options_.drives['A'].images = {paths.front()};
    options_.drives['B'].images.assign(paths.begin() + 1, paths.end());
    options_.batch = true;
    if (paths.size() > 2 && !multi_given) dos.emplace_back("/M+");
    tail = std::move(dos);
    return {};
  }

  Result<> CheckLetters() {
    // A reading is asked for only by a rescue: without one it would be left unread.
    if (!readings_.empty() && !options_.rescue) {
      return Failure{std::string("--readings ") + readings_.begin()->first +
                     "=...: further readings are taken only with --rescue"};
    }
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

bool IsDosSwitch(std::string_view word) {
  if (word.size() < 2 || word[0] != '/') return false;
  for (size_t at = 0; at != std::string_view::npos;) {
    const size_t next = word.find('/', at + 1);
    const std::string_view part =
        word.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    if (!IsSwitchPart(part, next == std::string_view::npos)) return false;
    at = next;
  }
  return true;
}

std::string FileNamesAdvice(const std::vector<std::string>& words) {
  std::vector<std::string> files;
  std::string switches;
  bool multi_given = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (IsDosSwitch(word)) {
      switches += " " + word;
      multi_given = multi_given || NamesMultiCopy(word);
      if (EndsWithBareB(word) && i + 1 < words.size()) switches += " " + words[++i];
    } else if (!IsDriveToken(word) && !IsDriveWithSwitches(word) &&
               word.find_first_of("./") != std::string::npos) {
      files.push_back(word);
    }
  }
  if (files.empty()) return "";
  std::string drives = "--drive A=" + Escaped(files.front());
  std::string copy = std::string("mirrox ") + std::string(kCopyWord);
  for (const std::string& file : files) copy += " " + file;
  if (files.size() == 1) {
    copy += " DST";
  } else {
    drives += " --drive B=";
    for (size_t i = 1; i < files.size(); ++i) drives += (i > 1 ? "," : "") + Escaped(files[i]);
    drives += " A: B:";
    if (files.size() > 2 && !multi_given) drives += " /M";
  }
  return files.front() + " is a file, not a drive: say " + drives + switches + ", or " + copy +
         switches;
}

const char* const kHostHelp =
    "Usage: mirrox [HOST OPTIONS] [--] DOS-COMMAND-LINE\n"
    "       mirrox [HOST OPTIONS] copy SRC DST [DST...] [SWITCHES] [HOST OPTIONS]\n"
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
    "  --picture FILE.svg|.png    a picture of the source diskette as read, sector by sector\n"
    "  --dfxml FILE               the source's files as DFXML: names, times, byte runs, hashes\n"
    "  --manifest FILE            sha256sum lines of the source's files, for sha256sum -c\n"
    "  --code-page 437|865        the code page of the names on the diskettes (437)\n"
    "  --quiet                    for a log: progress lines only as they end, no bell\n"
    "  --repeat[=N]               with real drives, copy again after each copy as the\n"
    "                             next diskettes come, N times or until ended (--batch)\n"
    "  --help, -h, --version, -V  this text; the version\n"
    "\n"
    "copy SRC DST [DST...] [SWITCHES] is --drive A=SRC --drive B=DST[,DST...] --batch\n"
    "A: B: [SWITCHES], with /M when there are several DSTs:\n"
    "  mirrox copy src.img copy.img /V\n"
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
    "a missing or empty file is a blank one.\n"
    "\n"
    "DOS switches, in the DOS command line (+ on, - off, alone: the other way):\n"
    "  /V[+|-]    verify while writing to the target (default: --verify)\n"
    "  /C[+|-]    compare the target with the image read after copying (off)\n"
    "  /M[+|-]    multi copy: more targets from one reading of the source (off)\n"
    "  /F[+|-]    always format the target, even in the source's format (off)\n"
    "  /L[+|-]    show the volume label of the source (off)\n"
    "  /A[+|-]    the alarm when a copy is done (on)\n"
    "  /A0../A9   the alarm's length in 50 ms steps; /A0 rings the bell (1)\n"
    "  /E[+|-]    keep the image in expanded memory where there is some (on)\n"
    "  /S[+|-]    record and show the transfer statistics (on)\n"
    "  /B FILE    drive, path and name of the buffer file (C:\\MIRROX.BUF)\n"
    "  /H, /?     the program's usage text\n";

}  // namespace mirrox::host
