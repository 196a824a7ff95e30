#include "control/dialogue.h"

#include "control/context.h"
#include "diskette/bios_disk.h"
#include "options/text.h"
#include "shared/screen.h"
#include "shared/screen_texts.h"

namespace mirrox {

namespace {
constexpr uint8_t kEscape = 27;
constexpr uint8_t kEnter = 13;
// In a key set, a key without a character is its scan code with the top bit set.
constexpr uint8_t kExtendedKey = 0x80;
}  // namespace

platform::KeyWord DefaultReadKey(platform::Machine& pc) {
  return pc.keyboard.WaitAndRead();
}

void FlushKeyboard(Context& ctx) {
  while (ctx.pc.keyboard.KeyWaiting()) ctx.pc.keyboard.ReadKey();
}

// A key without a character yields 0 there, so its scan code is returned instead. The extended
// flag keeps such a scan code from being taken for a character of the same value.
KeyCode ReadKeyCode(Context& ctx) {
  const platform::KeyWord key = ctx.pc.keyboard.ReadKey();
  const uint8_t character = platform::CharacterOf(key);
  if (character != 0) return {character, false};
  return {platform::ScanCodeOf(key), true};
}

namespace {

// Escape was pressed: the question over the current line; a confirmed quit ends the program.
void ConfirmQuit(Context& ctx) {
  platform::Console& console = ctx.pc.console;
  const int column = console.WhereX();
  const int row = console.WhereY();
  console.GotoXY(1, row);
  const platform::ScreenRow saved = console.ReadRow(row);
  console.ClrEol();
  const bool quit = AskYesNo(ctx, PromptLine(Prompt::kQuitAfterEscape), static_cast<uint8_t>(row),
                             1, saved[1], 'N');
  console.WriteRow(row, saved);
  console.GotoXY(column, row);
  BiosDiskCall(ctx.pc, platform::kDiskReset, 0, 0, 0, 0, 0, nullptr);
  if (quit) {
    WriteLn(ctx.pc);
    FatalError(ctx.pc, "");
  }
}

}  // namespace

// Does not wait, but takes one key from the buffer even when it is not Escape. True means that
// Escape was pressed and quitting was declined.
bool CheckEscape(Context& ctx) {
  if (!ctx.pc.keyboard.KeyWaiting()) return false;
  const KeyCode key = ReadKeyCode(ctx);
  if (key.code != kEscape || key.extended) return false;
  ConfirmQuit(ctx);
  return true;
}

bool AskAnotherReading(Context& ctx, DriveNumber drive) {
  WriteLn(ctx.pc, "\r\n" + PromptLine(Prompt::kInsertReading, DriveLetter(drive)));
  WriteLn(ctx.pc, "\r\n" + PromptLine(Prompt::kReadingKey));
  // Keys typed ahead are dropped on each round, so only a key pressed after the prompt counts.
  for (;;) {
    FlushKeyboard(ctx);
    while (!ctx.pc.keyboard.KeyWaiting()) ctx.pc.keyboard.Idle();
    const KeyCode key = ReadKeyCode(ctx);
    if (key.code == kEscape && !key.extended) {
      ConfirmQuit(ctx);
      continue;
    }
    FlushKeyboard(ctx);
    // An extended key is a yes even if its scan code equals 'N'.
    return key.extended || UpcaseNational(key.code) != 'N';
  }
}

// Any key but Escape makes CheckEscape return false and ends the wait; a declined quit starts it
// again.
void WaitForKey(Context& ctx) {
  do {
    FlushKeyboard(ctx);
    while (!ctx.pc.keyboard.KeyWaiting()) ctx.pc.keyboard.Idle();
  } while (CheckEscape(ctx));
  FlushKeyboard(ctx);
}

void PressAnyKey(Context& ctx) {
  WriteLn(ctx.pc, "\r\n" + PromptLine(Prompt::kPressAnyKey));
  WaitForKey(ctx);
}

bool AskCopyAnother(Context& ctx) {
  FlushKeyboard(ctx);
  // Any key that is not Y or N, Escape included, prints the prompt again.
  for (;;) {
    Write(ctx.pc, "\r\n" + PromptLine(Prompt::kCopyAnother));
    ctx.pc.console.Flush();
    const KeyCode key = ReadKeyCode(ctx);
    if (!key.extended) WriteLn(ctx.pc, std::string(1, static_cast<char>(key.code)));
    const uint8_t answer = UpcaseNational(key.code);
    if (answer == 'Y' || answer == 'N') return answer == 'Y';
  }
}

uint8_t ReadKeyFromSet(Context& ctx, const std::string& prompt, uint8_t row, uint8_t column,
                       uint8_t attribute, const KeySet& accepted) {
  platform::Console& console = ctx.pc.console;
  const int old_x = console.WhereX();
  const int old_y = console.WhereY();
  const uint16_t old_shape = console.CursorShape();
  const bool old_break = console.checkBreak;
  console.checkBreak = false;
  console.WriteDirect(row, column, attribute, prompt + " ");
  // The cursor lands on the blank written after the prompt: 6 characters from column 1 fill
  // columns 1 to 6, and the cursor stands in 7.
  const int cursor_column = column + static_cast<int>(prompt.size());
  console.SetCursorShape(platform::Console::kNormalCursorShape);
  console.GotoXY(cursor_column, row);
  uint8_t code = 0;
  do {
    const platform::KeyWord key = ctx.readKeyHook(ctx.pc);
    const uint8_t character = platform::CharacterOf(key);
    // Scan code 3Bh becomes BBh, for example. Characters are upcased, so a set need only hold
    // capitals.
    code = character == 0 ? static_cast<uint8_t>(platform::ScanCodeOf(key) | kExtendedKey)
                          : UpcaseNational(character);
  } while (!accepted.test(code));
  console.checkBreak = old_break;
  console.GotoXY(old_x, old_y);
  console.SetCursorShape(old_shape);
  return code;
}

bool AskYesNo(Context& ctx, const std::string& prompt, uint8_t row, uint8_t column,
              uint8_t attribute, char default_answer) {
  const auto fallback = UpcaseNational(static_cast<uint8_t>(default_answer));
  KeySet accepted;
  accepted.set(kEnter).set('N').set('Y');
  uint8_t code = ReadKeyFromSet(ctx, prompt + " [" + static_cast<char>(fallback) + "] ", row,
                                column, attribute, accepted);
  // Enter stands for the default: with 'N' it becomes 'N' and the result is false.
  if (code == kEnter) code = fallback;
  return code == 'Y';
}

}  // namespace mirrox
