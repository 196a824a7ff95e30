#include "options/text.h"

#include <array>

#include "shared/records.h"

namespace mirrox {

namespace {
// Upper case of 81h..A7h in code page 865.
constexpr std::array<uint8_t, 39> kNationalUpper = {
    0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45,  // 81h..8Ah
    0x49, 0x49, 0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99,  // 8Bh..94h
    0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9D, 0x9C, 0x9D, 0x9E,  // 95h..9Eh
    0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0x41, 0x4F,        // 9Fh..A7h
};
}  // namespace

std::string CaptureCommandTail(platform::Machine& pc) {
  const auto& psp = pc.dos.CommandTail();
  // The length byte, then the characters; a tail holds at most 127.
  constexpr uint8_t kTailLengthBits = 0x7F;
  return std::string(reinterpret_cast<const char*>(psp.data() + 1), psp[0] & kTailLengthBits);
}

std::string GetEnvironmentValue(platform::Machine& pc, std::string name) {
  return EnvironmentValueIn(pc.dos.EnvironmentBlock(), std::move(name));
}

std::string EnvironmentValueIn(std::span<const uint8_t> block, std::string name) {
  if (name.empty()) return "";
  name = UpcaseString(name);
  if (name.back() != '=') name.push_back('=');
  std::string entry;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] != 0) {
      entry.push_back(static_cast<char>(block[i]));
      continue;
    }
    if (entry.compare(0, name.size(), name) == 0 && entry.size() >= name.size()) {
      return entry.substr(name.size(), kMaxStringChars);
    }
    entry.clear();
    if (i + 1 >= block.size() || block[i + 1] == 0) break;
  }
  return "";
}

// Characters from '{' to 80h and above A7h stay as they are; A7h itself gives index 38, the last
// of the table's 39.
uint8_t UpcaseNational(uint8_t c) {
  if (c < 'a' || c > 0xA7) return c;
  if (c <= 'z') return static_cast<uint8_t>(c - 0x20);
  if (c <= 0x80) return c;
  return kNationalUpper[c - 0x81u];
}

std::string UpcaseString(std::string text) {
  for (char& c : text) c = static_cast<char>(UpcaseNational(static_cast<uint8_t>(c)));
  return text;
}

// Meant for strings of at most 255 characters: at 256 the cast index becomes 0, CharAt gives 0 and
// the blanks at the end stay.
void TrimBlanks(std::string& text) {
  while (!text.empty() && CharAt(text, static_cast<uint8_t>(text.size())) == ' ') text.pop_back();
  size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  text.erase(0, blanks);
}

std::string LeftString(const std::string& text, uint8_t count) {
  return text.substr(0, count);
}

uint8_t CharAt(const std::string& text, uint8_t index) {
  if (index < 1 || index > text.size()) return 0;
  return static_cast<uint8_t>(text[index - 1u]);
}

std::string ToAsciiz(const std::string& text) {
  return text + '\0';
}

uint16_t DeleteFileByName(platform::Machine& pc, const std::string& name) {
  return pc.dos.DeleteFile(ToAsciiz(name));
}

}  // namespace mirrox
