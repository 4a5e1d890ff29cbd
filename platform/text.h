// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Conversions between the 8-bit texts of the Linux layer, which are UTF-8
// (the program's own 8-bit texts are plain ASCII; device names come as
// UTF-8), and the UTF-16 that Qt, the resources and the wide operations use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Ill-formed input becomes U+FFFD and the conversion goes on.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);
