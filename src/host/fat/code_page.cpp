#include "host/fat/code_page.h"

#include <array>

namespace mirrox::host::fat {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHouse = 0x2302;  // the PC's glyph of 7Fh

}  // namespace

char32_t UnicodeOf(uint8_t code, CodePage page) {
  if (code < 0x20) return kReplacement;  // no name holds a control code
  if (code == 0x7F) return kHouse;
  if (code < 0x80) return code;
  return UpperHalfOf(code, page);
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string NameText(std::span<const uint8_t> bytes, CodePage page) {
  std::string out;
  out.reserve(bytes.size());
  for (const uint8_t byte : bytes) AppendUtf8(out, UnicodeOf(byte, page));
  return out;
}

std::string Utf16Text(std::span<const char16_t> units) {
  constexpr char32_t kHighFirst = 0xD800;
  constexpr char32_t kLowFirst = 0xDC00;
  constexpr char32_t kLowEnd = 0xE000;
  std::string out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    const char32_t unit = units[i];
    if (unit < kHighFirst || unit >= kLowEnd) {
      AppendUtf8(out, unit);
    } else if (unit < kLowFirst && i + 1 < units.size() && units[i + 1] >= kLowFirst &&
               units[i + 1] < kLowEnd) {
      AppendUtf8(out, 0x10000 + ((unit - kHighFirst) << 10) + (units[i + 1] - kLowFirst));
      ++i;
    } else {
      AppendUtf8(out, kReplacement);
    }
  }
  return out;
}

}  // namespace mirrox::host::fat
