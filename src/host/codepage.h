#pragma once
// Code page 865 to UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace mirrox::host {

char32_t Cp865ToUnicode(uint8_t c);
std::string Cp865ToUtf8(std::string_view text);

}  // namespace mirrox::host
