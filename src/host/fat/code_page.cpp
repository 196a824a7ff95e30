#include "host/fat/code_page.h"

#include <array>

namespace mirrox::host::fat {

namespace {

// Code page 437 from 80h; the Nordic page differs at 9Bh (ø), 9Dh (Ø) and AFh (¤).
constexpr std::array<char16_t, 128> kUpper437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Difference {
  uint8_t code;
  char16_t unicode;
};
constexpr std::array<Difference, 3> kNordic = {{{0x9B, 0x00F8}, {0x9D, 0x00D8}, {0xAF, 0x00A4}}};

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHouse = 0x2302;  // the PC's glyph of 7Fh

}  // namespace

char32_t UnicodeOf(uint8_t code, CodePage page) {
  if (code < 0x20) return kReplacement;  // no name holds a control code
  if (code == 0x7F) return kHouse;
  if (code < 0x80) return code;
  if (page == CodePage::k865) {
    for (const Difference& d : kNordic) {
      if (d.code == code) return d.unicode;
    }
  }
  return kUpper437[code - 0x80];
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
