#pragma once
// The screen lines that ask the operator for something, that tell a refusal
// the operator answers, or that tell why the run fails (the host repeats them
// on standard error). The program prints them from this table and the host's
// operator recognises them by it, so the two cannot drift apart.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirrox {

enum class Prompt : uint8_t {
  kInsertSource,
  kInsertTarget,
  kPressAnyKey,
  kCopyAnother,
  kTargetProtected,
  kDriveNotReady,
  kCopyMade,
  kInsertReading,
  kReadingKey,
  kError,
  kSyntaxError,
  kCompareErrors,
  kQuitAfterEscape,
};

struct PromptText {
  Prompt prompt;
  // '%' stands for a drive letter.
  std::string_view text;
  // The line begins with the text and goes on (a copy line names its copy).
  bool prefix = false;
};

inline constexpr char kDriveMark = '%';

inline constexpr std::array<PromptText, 13> kPromptTexts = {{
    {Prompt::kInsertSource, "Insert SOURCE diskette in drive %:"},
    {Prompt::kInsertTarget, "Insert TARGET diskette in drive %:"},
    {Prompt::kPressAnyKey, "Press any key when ready . . ."},
    {Prompt::kCopyAnother, "Copy another diskette (Y/N)? "},
    {Prompt::kTargetProtected, "Target diskette is write-protected"},
    {Prompt::kDriveNotReady, "Drive %: not ready"},
    {Prompt::kCopyMade, "Copy no. ", true},
    // Under --rescue, while sectors stay lost.
    {Prompt::kInsertReading, "Insert SOURCE diskette in drive %: for another reading"},
    {Prompt::kReadingKey, "Press any key when ready, N for no more readings . . ."},
    {Prompt::kError, "Error: ", true},
    {Prompt::kSyntaxError, "Syntax error: ", true},
    {Prompt::kCompareErrors, "Error(s) found during compare"},
    // Written over the current line when Escape is pressed, answered Y or N.
    {Prompt::kQuitAfterEscape, "You have pressed Escape. Do you want to quit?"},
}};

// The text of a prompt, with the drive's letter where it names one.
std::string PromptLine(Prompt prompt, char drive_letter = ' ');

struct RecognisedPrompt {
  Prompt prompt;
  std::optional<uint8_t> drive;  // 0 = A:
};

// The prompt a whole screen line shows, if it is one of the table.
std::optional<RecognisedPrompt> RecognisePrompt(std::string_view line);

}  // namespace mirrox
