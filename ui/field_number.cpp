// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Field number reader: the C library's atoi-like rule, but with a defined
// wrap on overflow instead of undefined behaviour.
#include "ui/field_number.h"

std::int32_t ReadFieldNumber(const char *text, std::uint32_t limit) {
    std::uint32_t i = 0;
    auto at = [&](std::uint32_t k) -> unsigned char {
        return k < limit ? static_cast<unsigned char>(text[k]) : 0;
    };
    while (at(i) == ' ' || (at(i) >= 9 && at(i) <= 13)) {
        ++i;
    }
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') {
        negative = at(i) == '-';
        ++i;
    }
    std::uint32_t value = 0;  // unsigned arithmetic wraps exactly as 32-bit two's complement
    while (at(i) >= '0' && at(i) <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(at(i) - '0');
        ++i;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<std::int32_t>(value);
}
