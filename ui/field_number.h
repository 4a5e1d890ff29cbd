// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The number in a dialog field's text: blanks, one sign, decimal digits that
// wrap in 32 bits; whatever follows (the unit) is ignored.
#pragma once

#include <cstdint>

// Reads at most `limit` bytes of `text` (stopping at a NUL); no digits -> 0.
std::int32_t ReadFieldNumber(const char *text, std::uint32_t limit = 99);

// The byte that the rule above sees for one UTF-16 unit of a field's text:
// an ASCII character as itself, anything else (each half of a surrogate pair
// included) as 0x80, which is neither white space, a sign nor a digit. So a
// character outside ASCII ends the digits, as its 8-bit form did, and never
// passes for the ASCII character that its low byte happens to spell.
constexpr char FieldByte(std::uint32_t unit) {
    return unit < 0x80 ? static_cast<char>(unit) : static_cast<char>(0x80);
}
