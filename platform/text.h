// Conversions between the program's 8-bit texts (Windows-1251) and the UTF-8
// and UTF-16 that Qt, SDL and the resources use.
#pragma once

#include <string>
#include <string_view>

std::string Cp1251ToUtf8(std::string_view text);
// Characters without a Windows-1251 form become '?'.
std::string Utf8ToCp1251(std::string_view text);
std::string Utf16ToCp1251(std::u16string_view text);
