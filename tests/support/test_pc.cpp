#include "support/test_pc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "control/program.h"

namespace mirrox::testing {

std::optional<platform::KeyWord> ScriptKeys::Wait() {
  if (keys_.empty()) return std::nullopt;
  auto [key, before] = std::move(keys_.front());
  // The key leaves the queue before its action runs, so the action may add keys itself.
  keys_.pop_front();
  if (before) before();
  return key;
}

void ScriptKeys::Add(platform::KeyWord key, std::function<void()> before) {
  keys_.emplace_back(key, std::move(before));
}

void ScriptKeys::AddText(const std::string& text) {
  for (char c : text) {
    if (c == '\r') {
      Add(kEnterKey);
    } else if (c == 27) {
      Add(kEscapeKey);
    } else {
      // Other characters go in with a zero high byte; only Enter and Escape get their full key
      // words.
      Add(static_cast<uint8_t>(c));
    }
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirrox-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so it needs a writable buffer.
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

TestPc::TestPc(platform::MachineOptions options) : pc(clock, tone, options) {
  pc.bios.AttachDrive(0, platform::k1440);
  pc.bios.AttachDrive(1, platform::k1440);
  pc.bios.logCalls = true;
  pc.console.keepTranscript = true;
  auto c = std::make_unique<platform::MemoryFileStore>();
  // Taken before the store is moved to the DOS, which owns it from then on.
  drive_c = c.get();
  pc.dos.MapFixedDrive(2, std::move(c));
  pc.keyboard.SetSource(&keys);
  pc.diagnostics = [this](const std::string& line) { diagnostics += line + "\n"; };
  clock.Set(10, 0, 0);
}

platform::MemoryMedium* TestPc::Insert(uint8_t drive, platform::MemoryMedium medium) {
  auto owned = std::make_unique<platform::MemoryMedium>(std::move(medium));
  // The pointer is for looking at the diskette later; the BIOS owns it, so it must not be deleted.
  platform::MemoryMedium* raw = owned.get();
  pc.bios.Insert(drive, std::move(owned));
  return raw;
}

platform::MemoryMedium* TestPc::MediumIn(uint8_t drive) {
  // Null when the drive's medium is of another kind or there is none.
  return dynamic_cast<platform::MemoryMedium*>(pc.bios.MediumIn(drive));
}

int TestPc::Run() {
  return RunProgram(pc, journal);
}

std::string TestPc::Screen() const {
  return TerminalView(pc.console.Transcript());
}

std::vector<uint8_t> FormatTypesSet(const platform::Bios& bios) {
  std::vector<uint8_t> types;
  for (const auto& call : bios.calls) {
    if (call.function == platform::kDiskSetFormatType) types.push_back(call.count);
  }
  return types;
}

std::string TerminalView(const std::string& transcript) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  auto put = [&](char c) {
    std::string& line = lines.back();
    // A carriage return only moves the column, so shorter text leaves the old tail: "abc", CR, "X"
    // shows "Xbc".
    if (line.size() <= column) line.resize(column + 1, ' ');
    line[column++] = c;
  };
  for (char c : transcript) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\a') {
      for (char m : std::string("<BEL>")) put(m);
    } else {
      put(c);
    }
  }
  std::string view;
  for (std::string& line : lines) {
    // On a blank line the search returns npos, and adding 1 wraps to 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    view += line + "\n";
  }
  // Takes off the line end added after the last line; there is always at least one line.
  view.pop_back();
  return view;
}

namespace {
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
}  // namespace

void ExpectScreen(const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  const auto left = SplitLines(expected);
  const auto right = SplitLines(actual);
  std::ostringstream table;
  table << "expected" << std::string(52, ' ') << "| actual\n";
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::string a = i < left.size() ? left[i] : "";
    const std::string b = i < right.size() ? right[i] : "";
    // Only the display is cut at 58 columns. Whole lines are compared, so a marked row may look
    // alike on both sides.
    std::string cell = a.substr(0, 58);
    cell.resize(58, ' ');
    table << (a == b ? "  " : "! ") << cell << "| " << b << "\n";
  }
  // This is null outside a running test, so call the function only from within one.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  table << "rerun alone: build/mirrox_tests --gtest_filter=" << info->test_suite_name() << "."
        << info->name() << "\n";
  ADD_FAILURE() << "the screen differs\n" << table.str();
}

}  // namespace mirrox::testing
