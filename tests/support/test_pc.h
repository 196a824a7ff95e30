#pragma once
// A whole emulated PC for tests: fake clock and tone, scripted keys, in-memory
// diskettes in A: and B:, an in-memory C:, and the call log and transcript kept.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "passes/journal.h"
#include "platform/machine.h"
#include "platform/memory_file_store.h"
#include "platform/memory_medium.h"

namespace mirrox::testing {

constexpr platform::KeyWord kEscapeKey = 0x011B;
constexpr platform::KeyWord kEnterKey = 0x1C0D;
constexpr platform::KeyWord kShiftF6 = 0x5900;
constexpr platform::KeyWord kF1 = 0x3B00;

// Keys typed only when the program waits, each after an optional action.
class ScriptKeys : public platform::KeySource {
 public:
  std::optional<platform::KeyWord> Wait() override;
  void Add(platform::KeyWord key, std::function<void()> before = nullptr);
  void AddText(const std::string& text);
  size_t Left() const { return keys_.size(); }

 private:
  std::deque<std::pair<platform::KeyWord, std::function<void()>>> keys_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TestPc {
 public:
  explicit TestPc(platform::MachineOptions options = {});

  platform::MemoryMedium* Insert(uint8_t drive, platform::MemoryMedium medium);
  platform::MemoryMedium* MediumIn(uint8_t drive);
  void SetCommandLine(const std::string& tail) { pc.dos.SetCommandTail(tail); }
  int Run();
  // The screen as a terminal would show it, line by line.
  std::string Screen() const;

  platform::FakeClock clock;
  platform::FakeTone tone{&clock};
  platform::Machine pc;
  ScriptKeys keys;
  platform::MemoryFileStore* drive_c;  // owned by the DOS
  std::string diagnostics;
  journal::Sink journal;  // hears the run, when set
};

// Every format type the program set, from the BIOS call log.
std::vector<uint8_t> FormatTypesSet(const platform::Bios& bios);

// Renders written text as a terminal shows it: CR returns to column 0, LF ends
// a line, BEL shows as <BEL>, trailing blanks are dropped.
std::string TerminalView(const std::string& transcript);

// Compares whole screens; a failure prints both side by side and a rerun line.
void ExpectScreen(const std::string& expected, const std::string& actual);

}  // namespace mirrox::testing
