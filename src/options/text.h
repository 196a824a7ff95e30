#pragma once
// Text and environment helpers over code page 865 strings.

#include <cstdint>
#include <string>

namespace mirrox {

struct Context;

void CaptureCommandTail(Context& ctx);
std::string GetEnvironmentValue(Context& ctx, std::string name);
uint8_t UpcaseNational(uint8_t c);
std::string UpcaseString(std::string text);
void TrimBlanks(std::string& text);
std::string LeftString(const std::string& text, uint8_t count);
uint8_t CharAt(const std::string& text, uint8_t index);
std::string ToAsciiz(const std::string& text);
uint16_t DeleteFileByName(Context& ctx, const std::string& name);

}  // namespace mirrox
