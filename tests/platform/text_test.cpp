// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The text conversions of the Linux layer: UTF-8 cut at a character's start
// (the device name into the 31 bytes of szPname, window texts into a
// caller's buffer), UTF-8 and UTF-16 both ways, and wsprintfW.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "platform/winapi.h"

namespace {

TEST(Text, Utf8PrefixEndsAtTheStartOfTheCharacterThatDoesNotFit) {
    struct Case {
        const char *text;
        std::size_t maxBytes;
        const char *prefix;
    };
    // é and ö take 2 bytes, Ε λ 2 bytes, € 3 bytes, 🎵 4 bytes.
    const Case cases[] = {
        {"Tavrek_Null_Sink", 31, "Tavrek_Null_Sink"},
        {"", 31, ""},
        {"abc", 0, ""},
        {"St\xC3\xA9r\xC3\xA9o", 3, "St"},
        {"St\xC3\xA9r\xC3\xA9o", 4, "St\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"\xF0\x9F\x8E\xB5x", 3, ""},
        {"\xF0\x9F\x8E\xB5x", 4, "\xF0\x9F\x8E\xB5"},
        // The sink of the system test: 36 bytes, of which 30 fit.
        {"St\xC3\xA9r\xC3\xA9o Kopfh\xC3\xB6rer "
         "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE"
         "\xBA\xCE\xAC",
         31, "St\xC3\xA9r\xC3\xA9o Kopfh\xC3\xB6rer \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.maxBytes);
        EXPECT_EQ(std::string(Utf8Prefix(c.text, c.maxBytes)), c.prefix);
    }
}

TEST(Text, Utf8AndUtf16ConvertBothWaysAndMarkIllFormedInput) {
    const std::u16string wide = u"1000 \u0413\u0446 St\u00E9r\u00E9o \u0395 \U0001F3B5";
    const std::string utf8 = "1000 \xD0\x93\xD1\x86 St\xC3\xA9r\xC3\xA9o \xCE\x95 \xF0\x9F\x8E\xB5";
    EXPECT_EQ(Utf16ToUtf8(wide), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), wide);
    // A stray continuation byte and a lone surrogate become U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("a\x80z"), u"a\uFFFDz");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t{0xD800} + u"z"), "a\xEF\xBF\xBDz");
}

TEST(Text, WsprintfWFormatsNumbersAndCopiesTheRestUnchanged) {
    struct Case {
        const char16_t *format;
        unsigned value;
        std::u16string out;
    };
    const Case cases[] = {
        {u"%u \u0413\u0446", 1000, u"1000 \u0413\u0446"},
        {u"%u %%", 50, u"50 %"},
        {u"%u \u0413\u0446", 4294967295u, u"4294967295 \u0413\u0446"},
        {u"\U0001F3B5%x", 255, u"\U0001F3B5ff"},
    };
    for (const Case &c : cases) {
        WCHAR buffer[1025];
        EXPECT_EQ(wsprintfW(buffer, c.format, c.value), static_cast<int>(c.out.size()));
        EXPECT_EQ(std::u16string(buffer), c.out);
    }
}

TEST(Text, WsprintfWRefusesStringConversionsItCannotServe) {
    WCHAR buffer[1025] = u"untouched";
    for (const char16_t *format : {u"%s", u"%ls", u"a %S", u"%c", u"%-5C"}) {
        EXPECT_EQ(wsprintfW(buffer, format, u"text"), 0);
        EXPECT_EQ(buffer[0], u'\0');
    }
}

}  // namespace
