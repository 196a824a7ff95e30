#include "options/command_line.h"

#include <array>
#include <cstring>
#include <string_view>

#include "diskette/bios_disk.h"
#include "options/text.h"
#include "platform/dos_path.h"
#include "shared/screen.h"
#include "shared/screen_texts.h"

namespace mirrox {

namespace {

constexpr size_t kLineChars = 255;
constexpr size_t kShownChars = 20;
constexpr size_t kBufferNameChars = 64;

constexpr std::array<std::string_view, 15> kUsageText = {
    "\r\nUsage: MIRROX [options] <source> <target> [options]\r\n",
    "  <source>   Source drive, eg. B:",
    "  <target>   Target drive",
    "\r\nOptions are:\r\n",
    "  /A[+|-]    Don't give alarm when copying has finished",
    "  /A[0..9]   Set beep factor (factor x 50 mS). 0=DOS beep",
    "  /B <file>  Drive, path and name of the buffer file",
    "  /C[+|-]    Compare after copying",
    "  /E[+|-]    Don't use EMS, even if it's applicable",
    "  /F[+|-]    Always format the target diskette",
    "  /H or /?   Display this help screen",
    "  /L[+|-]    Display the volume label of the source",
    "  /M[+|-]    Enable multi copying to the target drive",
    "  /S[+|-]    Don't record and display transfer statistics",
    "  /V[+|-]    Verify while writing to the target diskette",
};

// A table entry in the heap block: a length byte and 128 characters.
class TokenTable {
 public:
  explicit TokenTable(uint8_t* block) : block_(block) {}
  std::string Get(size_t entry) const {
    const uint8_t* at = Entry(entry);
    return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
  }
  // Characters past the 128th are dropped, so a long token cannot run into the next entry.
  void Append(size_t entry, char c) {
    uint8_t* at = Entry(entry);
    if (at[0] < kTokenChars) at[1 + at[0]++] = static_cast<uint8_t>(c);
  }

 private:
  // Entries count from 1; entry 0 or 61 would lie outside the block.
  uint8_t* Entry(size_t entry) const { return block_ + (entry - 1) * (kTokenChars + 1); }
  uint8_t* block_;
};

std::string Shown(const std::string& token) {
  return token.size() > kShownChars ? token.substr(0, kShownChars) + "..." : token;
}

// Each step removes one blank of the first pair found, so a run of any length ends as a single
// blank, which Split relies on.
void CollapseBlanks(std::string& line) {
  for (size_t at = line.find("  "); at != std::string::npos; at = line.find("  ")) {
    line.erase(at, 1);
  }
}

// Inserts a blank before 1-based position; a full line loses its last character.
void InsertBlank(std::string& line, size_t position) {
  line.insert(std::min(position - 1, line.size()), 1, ' ');
  if (line.size() > kLineChars) line.resize(kLineChars);
}

// Gives upper-case tokens parted by single blanks, with a blank put before each slash and after
// /B. "a: b:/bx.buf" becomes "A: B: /B X.BUF": the slash after B: first gets its blank and moves
// one place on, where the next turn finds it again and parts the B from the name. A slash thus
// always starts a new token, also within a path.
std::string Normalise(std::string line) {
  for (char& c : line) {
    const auto byte = static_cast<uint8_t>(c);
    // Control characters and the upper half of the code page become blanks.
    constexpr uint8_t kUpperHalf = 0x80;
    if (byte < ' ' || byte >= kUpperHalf) c = ' ';
  }
  CollapseBlanks(line);
  TrimBlanks(line);
  // The leading blank gives a slash in first place a character before it to look at; the last trim
  // removes it.
  line = UpcaseString(" " + line).substr(0, kLineChars);
  for (size_t i = 2; i <= line.size(); ++i) {
    if (line[i - 1] != '/') continue;
    if (line[i - 2] != ' ') {
      InsertBlank(line, i);
    } else if (i < line.size() && line[i] == 'B') {
      InsertBlank(line, i + 2);
    }
  }
  CollapseBlanks(line);
  TrimBlanks(line);
  return line;
}

// Once entry 60 is reached blanks no longer advance, so later tokens run together in that last
// entry.
void Split(const std::string& line, TokenTable& table) {
  size_t entry = 1;
  for (char c : line) {
    if (c != ' ') {
      table.Append(entry, c);
    } else if (entry < kTokens) {
      ++entry;
    }
  }
}

void ApplyDrive(CopySettings& s, const std::string& token) {
  if (s.sourceDrive != kNoDrive && s.targetDrive != kNoDrive) {
    s.sourceDrive = kNoDrive;
    s.targetDrive = kNoDrive;
  }
  const auto drive = DriveOfLetter(token[0]);
  if (s.sourceDrive == kNoDrive) {
    s.sourceDrive = drive;
  } else {
    s.targetDrive = drive;
  }
}

uint8_t* SwitchField(CopySettings& s, char letter) {
  switch (letter) {
    case 'C':
      return &s.compareAfterCopy;
    case 'E':
      return &s.useEms;
    case 'F':
      return &s.alwaysFormat;
    case 'L':
      return &s.showLabel;
    case 'M':
      return &s.multiCopy;
    case 'S':
      return &s.statistics;
    case 'V':
      return &s.verifyWrites;
    default:
      return nullptr;
  }
}

// Sets the flag as a switch token asks; false for a token that is no form of it.
bool SetSwitch(const std::string& token, uint8_t& flag) {
  if (token.size() == 3 && token[2] == '+') {
    flag = 1;
  } else if (token.size() == 3 && token[2] == '-') {
    flag = 0;
  } else if (token.size() == 2) {
    flag = flag == 0 ? 1 : 0;
  } else {
    return false;
  }
  return true;
}

ParseVerdict Refused(std::string message) {
  return {true, std::move(message)};
}

ParseVerdict BadFlag(const std::string& token) {
  return Refused("Invalid command-line flag specified (" + Shown(token).substr(2) + ")");
}

// Applies entry `index`: gives the number of entries it used, or refuses the line.
size_t Interpret(CopySettings& s, const TokenTable& table, size_t index, ParseVerdict& verdict) {
  const std::string token = table.Get(index);
  if (IsDriveToken(token)) {
    ApplyDrive(s, token);
    return 1;
  }
  if (token.rfind("/A", 0) == 0) {
    if (token.size() == 3 && token[2] >= '0' && token[2] <= '9') {
      s.beepFactor = static_cast<uint8_t>(token[2] - '0');
    } else if (!SetSwitch(token, s.alarm)) {
      verdict = BadFlag(token);
    }
    return 1;
  }
  if (token == "/B") {
    const std::string name = index < kTokens ? table.Get(index + 1) : "";
    s.bufferFileName = name.substr(0, kBufferNameChars);
    if (name.empty() || name[0] == '/') verdict = Refused("Missing name after /B parameter");
    return 2;
  }
  if (token.size() >= 2 && token[0] == '/') {
    if (uint8_t* field = SwitchField(s, token[1])) {
      if (!SetSwitch(token, *field)) verdict = BadFlag(token);
      return 1;
    }
  }
  verdict = Refused(token == "/H" || token == "/?" ? "" : Shown(token));
  return 1;
}

}  // namespace

ParseVerdict InterpretCommandLine(std::string& command_line, CopySettings& settings,
                                  uint8_t* token_block) {
  std::memset(token_block, 0, kTokenTableBytes);
  TokenTable table(token_block);
  command_line = Normalise(command_line);
  Split(command_line, table);
  size_t count = 0;
  while (count < kTokens && !table.Get(count + 1).empty()) ++count;
  ParseVerdict verdict;
  for (size_t index = 1; index <= count && !verdict.refused;) {
    index += Interpret(settings, table, index, verdict);
  }
  if (!verdict.refused && count == 0) verdict = Refused("");
  return verdict;
}

void ParseCommandLine(platform::Machine& pc, std::string& command_line, CopySettings& settings) {
  uint8_t* block = pc.runtime.Allocate(kTokenTableBytes);
  if (!block) FatalError(pc, "Out of memory");
  const ParseVerdict verdict = InterpretCommandLine(command_line, settings, block);
  pc.runtime.Free(block, kTokenTableBytes);
  if (verdict.refused) SyntaxError(pc, verdict.message);
}

bool IsDriveToken(const std::string& token) {
  if (token.size() != 2 || token[1] != ':') return false;
  const uint8_t letter = UpcaseNational(static_cast<uint8_t>(token[0]));
  return letter >= 'A' && letter <= 'Z';
}

void SyntaxError(platform::Machine& pc, const std::string& message) {
  if (!message.empty()) WriteLn(pc, "\r\n" + PromptLine(Prompt::kSyntaxError) + message);
  for (std::string_view line : kUsageText) WriteLn(pc, std::string(line));
  pc.runtime.Halt(platform::kExitUsage, platform::ExitCause::kSyntaxError, message);
}

void CheckDriveGiven(platform::Machine& pc, uint8_t role, DriveNumber drive) {
  if (drive == kNoDrive) {
    SyntaxError(pc, std::string("You haven't specified the ") + (role == 0 ? "source" : "target") +
                        " drive");
  }
}

// The result is either one of the three answers tested here or a DOS error, whose text ends the
// program.
void CheckRemovable(platform::Machine& pc, uint8_t role, DriveNumber drive) {
  const uint16_t result = DosQueryRemovable(pc, drive);
  if (result == platform::kMediaRemovable) return;
  if (result == platform::kMediaFixed) {
    FatalError(pc,
               std::string("Cannot copy ") + (role == 0 ? "from" : "to") + " a non-removal device");
  }
  if (result == platform::kInvalidDrive) {
    FatalError(pc, std::string(role == 0 ? "Source" : "Target") + " drive does not exist");
  }
  FatalError(pc, DiskStatusText(result));
}

void CheckBufferFilePlacement(platform::Machine& pc, CopySettings& s) {
  s.bufferFileName = pc.dos.FullPath(s.bufferFileName).substr(0, kBufferNameChars);
  const platform::SplitPathResult parts = platform::SplitPath(s.bufferFileName);
  DriveNumber drive = kNoDrive;
  if (parts.directory.size() >= 2 && parts.directory[1] == ':') {
    drive = DriveOfLetter(parts.directory[0]);
  }
  if (drive == s.sourceDrive || drive == s.targetDrive) {
    FatalError(pc, "The buffer file cannot be placed on the source or target drive");
  }
}

}  // namespace mirrox
