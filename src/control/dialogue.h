#pragma once
// Operator prompts and Escape handling.

#include <bitset>
#include <cstdint>
#include <string>

#include "platform/machine.h"
#include "shared/records.h"

namespace mirrox {

struct Context;

struct KeyCode {
  uint8_t code;
  bool extended;
};

using KeySet = std::bitset<256>;

void FlushKeyboard(Context& ctx);
KeyCode ReadKeyCode(Context& ctx);
bool CheckEscape(Context& ctx);
// Under --rescue: asks for the source again; false when the operator has no
// more readings (N). Escape asks whether to quit, as at any wait.
bool AskAnotherReading(Context& ctx, DriveNumber drive);
void WaitForKey(Context& ctx);
void PressAnyKey(Context& ctx);
bool AskCopyAnother(Context& ctx);
uint8_t ReadKeyFromSet(Context& ctx, const std::string& prompt, uint8_t row, uint8_t column,
                       uint8_t attribute, const KeySet& accepted);
bool AskYesNo(Context& ctx, const std::string& prompt, uint8_t row, uint8_t column,
              uint8_t attribute, char default_answer);
// The console adapter's wait-and-read, the default of the read-key hook.
platform::KeyWord DefaultReadKey(platform::Machine& pc);

}  // namespace mirrox
