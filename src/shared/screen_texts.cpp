#include "shared/screen_texts.h"

#include "shared/records.h"

namespace mirrox {

namespace {

const PromptText& TextOf(Prompt prompt) {
  for (const PromptText& row : kPromptTexts) {
    if (row.prompt == prompt) return row;
  }
  return kPromptTexts.front();
}

// Whether `line` shows `row`; the drive it names, if any.
bool Matches(const PromptText& row, std::string_view line, std::optional<uint8_t>& drive) {
  // Every line the screen shows is asked about; most are told apart by length.
  if (line.size() < row.text.size()) return false;
  const size_t mark = row.text.find(kDriveMark);
  if (mark == std::string_view::npos) {
    return row.prefix ? line.substr(0, row.text.size()) == row.text : line == row.text;
  }
  if (line.size() != row.text.size() || line.substr(0, mark) != row.text.substr(0, mark) ||
      line.substr(mark + 1) != row.text.substr(mark + 1)) {
    return false;
  }
  const char letter = line[mark];
  if (letter < 'A' || letter > 'Z') return false;
  drive = DriveOfLetter(letter);
  return true;
}

}  // namespace

std::string PromptLine(Prompt prompt, char drive_letter) {
  std::string line(TextOf(prompt).text);
  if (const size_t mark = line.find(kDriveMark); mark != std::string::npos) {
    line[mark] = drive_letter;
  }
  return line;
}

std::optional<RecognisedPrompt> RecognisePrompt(std::string_view line) {
  for (const PromptText& row : kPromptTexts) {
    std::optional<uint8_t> drive;
    if (Matches(row, line, drive)) return RecognisedPrompt{row.prompt, drive};
  }
  return std::nullopt;
}

}  // namespace mirrox
