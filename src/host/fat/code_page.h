#pragma once
// The code pages a diskette's 8.3 names are written in, to Unicode, and the
// UTF-8 every listing shows: code page 437, the PC's own, unless told the
// diskette's is the Nordic 865.

#include <cstdint>
#include <span>
#include <string>

#include "host/base/code_pages.h"

namespace mirrox::host::fat {

using host::CodePage;

char32_t UnicodeOf(uint8_t code, CodePage page);
void AppendUtf8(std::string& out, char32_t code);
// Name bytes of a directory entry, as UTF-8.
std::string NameText(std::span<const uint8_t> bytes, CodePage page);
// A long name's UTF-16 units up to its end, as UTF-8; a surrogate without its
// pair becomes U+FFFD.
std::string Utf16Text(std::span<const char16_t> units);

}  // namespace mirrox::host::fat
