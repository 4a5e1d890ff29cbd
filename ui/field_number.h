// The number in a dialog field's text: blanks, one sign, decimal digits that
// wrap in 32 bits; whatever follows (the unit) is ignored.
#pragma once

#include <cstdint>

// Reads at most `limit` bytes of `text` (stopping at a NUL); no digits -> 0.
std::int32_t ReadFieldNumber(const char *text, std::uint32_t limit = 99);
