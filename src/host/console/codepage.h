#pragma once
// Code page 865, the Nordic PC character set, to and from Unicode. Every one of
// the 256 codes is a glyph, as on the PC's screen: 00h..1Fh and 7Fh are never
// sent to a terminal as control bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirrox::host {

char32_t Cp865ToUnicode(uint8_t c);
// The glyph of one code as UTF-8.
const std::string& Cp865Glyph(uint8_t c);
std::string Cp865ToUtf8(std::string_view text);
// The code of a character typed on a Unicode keyboard, where the page has one.
std::optional<uint8_t> UnicodeToCp865(char32_t code);

// The same glyphs from this program's own table, without the host's converter
// (which a static build may lack); tests hold the two equal.
char32_t Cp865ToUnicodeBuiltIn(uint8_t c);

}  // namespace mirrox::host
