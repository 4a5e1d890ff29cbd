// Windows-1251 conversions over glibc's iconv, and wsprintfA over vsnprintf.
#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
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

std::string Cp1251ToUtf8(std::string_view text) {
    return Convert("UTF-8", "CP1251", text.data(), text.size(), 1, "\xEF\xBF\xBD");
}

std::string Utf8ToCp1251(std::string_view text) {
    return Convert("CP1251", "UTF-8", text.data(), text.size(), 1, "?");
}

std::string Utf16ToCp1251(std::u16string_view text) {
    return Convert("CP1251", "UTF-16LE", reinterpret_cast<const char *>(text.data()),
                   text.size() * 2, 2, "?");
}

// Windows limits the output to 1024 characters and a NUL.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, 1025, format, args);
    va_end(args);
    return n < 0 ? 0 : (n > 1024 ? 1024 : n);
}
