#pragma once
// Text and environment helpers over code page 865 strings.

#include <cstdint>
#include <span>
#include <string>

#include "platform/machine.h"

namespace mirrox {

// The command tail of the program segment prefix.
std::string CaptureCommandTail(platform::Machine& pc);
std::string GetEnvironmentValue(platform::Machine& pc, std::string name);
// The same, in an environment block of NUL-ended entries.
std::string EnvironmentValueIn(std::span<const uint8_t> block, std::string name);
uint8_t UpcaseNational(uint8_t c);
std::string UpcaseString(std::string text);
void TrimBlanks(std::string& text);
std::string LeftString(const std::string& text, uint8_t count);
uint8_t CharAt(const std::string& text, uint8_t index);
std::string ToAsciiz(const std::string& text);
uint16_t DeleteFileByName(platform::Machine& pc, const std::string& name);

}  // namespace mirrox
