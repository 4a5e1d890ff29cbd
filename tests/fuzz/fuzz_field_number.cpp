// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Fuzz target of ReadFieldNumber: the first byte is the limit, the rest the
// field's text (NUL-terminated, as a field's text always is). The result is
// compared with a second, independent reading of the same rule: white space,
// one sign, digits taken modulo 2^32. The same bytes, read as UTF-16 units
// (the wide text of a field), go through FieldByte into the reader and must
// give what the rule gives on the units themselves: a unit outside ASCII is
// neither white space, a sign nor a digit, whatever its low byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/field_number.h"

namespace {

template <class Text>
std::int32_t Reference(const Text &text, std::uint32_t limit) {
    const std::size_t end = std::min<std::size_t>(limit, text.size());
    std::size_t i = 0;
    while (i < end && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
        value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % 0x100000000ull;
        ++i;
    }
    if (negative) {
        value = (0x100000000ull - value) % 0x100000000ull;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t limit = bytes[0];
    // A field's text ends at its first NUL.
    std::string text(reinterpret_cast<const char *>(bytes + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    if (ReadFieldNumber(text.c_str(), limit) != Reference(text, limit) ||
        ReadFieldNumber(text.c_str()) != Reference(text, 99)) {
        __builtin_trap();
    }
    // The wide reading: at most 99 units, as the dialog reads a field.
    std::u16string wide;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0 || wide.size() == 99) {
            break;
        }
        wide += unit;
    }
    std::string narrowed;
    for (char16_t unit : wide) {
        narrowed += FieldByte(unit);
    }
    if (ReadFieldNumber(narrowed.c_str()) != Reference(wide, 99)) {
        __builtin_trap();
    }
    return 0;
}
