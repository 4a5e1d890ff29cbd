// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// UTF-8 and UTF-16 conversions over glibc's iconv; wsprintfW over vsnprintf,
// through UTF-8.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/winapi.h"

namespace {

// Converts with one iconv descriptor; an unconvertible character becomes '?'
// (or U+FFFD's UTF-8 when converting to UTF-8) and the conversion goes on.
std::string Convert(const char *to, const char *from, const char *input, std::size_t length,
                    std::size_t inputUnit, std::string_view replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::string out;
    std::vector<char> chunk(256);
    char *in = const_cast<char *>(input);
    std::size_t inLeft = length;
    while (inLeft > 0) {
        char *outPtr = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), chunk.size() - outLeft);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL: skip one input unit and mark it.
            out.append(replacement);
            const std::size_t skip = inLeft < inputUnit ? inLeft : inputUnit;
            in += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    // U+FFFD as UTF-16LE, the byte order of the machines this layer runs on.
    const std::string bytes =
        Convert("UTF-16LE", "UTF-8", text.data(), text.size(), 1, std::string_view("\xFD\xFF", 2));
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return Convert("UTF-8", "UTF-16LE", reinterpret_cast<const char *>(text.data()),
                   text.size() * 2, 2, "\xEF\xBF\xBD");
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    // Back off over continuation bytes (10xxxxxx) to the start of the
    // character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

namespace {

// The conversions of a format that take a string or a character would read
// an 8-bit argument where the caller passed a wide one: they are not served.
bool TakesOnlyNumbers(std::u16string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') {
            continue;
        }
        ++i;
        while (i < format.size() && std::u16string_view(u"-+ #0123456789.lhIwL").find(format[i]) !=
                                        std::u16string_view::npos) {
            ++i;
        }
        if (i < format.size() &&
            std::u16string_view(u"sScC").find(format[i]) != std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Numbers (%u, %d, %x, ...) and %%; the other characters of the format are
// copied unchanged. As on Windows, at most 1024 units and a NUL.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    buffer[0] = u'\0';
    const std::u16string_view wideFormat(format);
    if (!TakesOnlyNumbers(wideFormat)) {
        return 0;
    }
    const std::string narrowFormat = Utf16ToUtf8(wideFormat);
    std::string out(4 * 1024 + 1, '\0');
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out.data(), out.size(), narrowFormat.c_str(), args);
    va_end(args);
    if (n < 0) {
        return 0;
    }
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(n), out.size() - 1));
    std::u16string wide = Utf8ToUtf16(out);
    if (wide.size() > 1024) {
        wide.resize(1024);
    }
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    buffer[wide.size()] = u'\0';
    return static_cast<int>(wide.size());
}
