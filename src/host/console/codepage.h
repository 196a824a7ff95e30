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
// The glyph of one code as UTF-8, or in the character set output was given.
const std::string& Cp865Glyph(uint8_t c);
std::string Cp865ToUtf8(std::string_view text);
// The same, appended to `out`.
void AppendCp865(std::string& out, std::string_view text);
// Glyphs for output in `codeset` (nl_langinfo's name), transliterated where it
// has no such character, as iconv's //TRANSLIT does: Æ as AE, é as e; "?" only
// where there is no transliteration. Empty or "UTF-8": UTF-8. Set before the
// first output.
void SetOutputCharset(const std::string& codeset);
// The terminal columns the glyph of a code takes in the output's character
// set: 1, or the length of a transliteration such as AE.
int Cp865GlyphColumns(uint8_t c);
// Whether some glyph takes more than one column; never in UTF-8.
bool WideGlyphs();
// The character set of the environment's locale (LC_ALL, LC_CTYPE, LANG); empty
// for UTF-8, and where none of them is set.
std::string LocaleCharset();
// The code of a character typed on a Unicode keyboard, where the page has one.
std::optional<uint8_t> UnicodeToCp865(char32_t code);

// The same glyphs from this program's own table, without the host's converter
// (which a static build may lack); tests hold the two equal.
char32_t Cp865ToUnicodeBuiltIn(uint8_t c);

}  // namespace mirrox::host
