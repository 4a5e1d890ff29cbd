// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The .res reader on data of our own making: what it reads from well-formed
// files, templates, string tables, bitmaps and icons, and that every kind of
// malformed input (truncations, sizes past the end, misalignment,
// unterminated strings, counts larger than the data) gives no result.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/resource_data.h"
#include "tests/platform/resource_test_bytes.h"

namespace {

using restest::Bytes;
using restest::Id;
using restest::Name;
using restest::ResFile;
using restest::ResItem;

std::vector<std::uint8_t> Seq(std::size_t n, std::uint8_t first = 1) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(first + i);
    }
    return v;
}

// Three entries with odd data sizes, a string type and a string name.
std::vector<ResItem> SampleItems() {
    return {
        {Id(2), Id(130), 0x419, Seq(3)},
        {Name(u"MYTYPE"), Name(u"AB"), 0x409, Seq(5, 40)},
        {Id(6), Id(7), 0x409, {}},
    };
}

// A name or number read back as it was written.
template <typename Got, typename Want>
void ExpectSameNameOrId(const Got &got, const Want &want) {
    EXPECT_EQ(got.isId, want.isId);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.name, want.name);
}

TEST(ParseResFile, ReadsTypesNamesLanguagesAndDataOfEveryEntry) {
    const auto file = ResFile(SampleItems());
    const auto entries = res::ParseResFile(file);
    ASSERT_TRUE(entries.has_value());
    const auto items = SampleItems();
    ASSERT_EQ(entries->size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const res::Entry &got = (*entries)[i];
        ExpectSameNameOrId(got.type, items[i].type);
        ExpectSameNameOrId(got.name, items[i].name);
        EXPECT_EQ(got.language, items[i].language);
        EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()), items[i].data);
    }
    EXPECT_EQ(res::FindEntry(*entries, 2, 130), &(*entries)[0]);
    EXPECT_EQ(res::FindEntry(*entries, 6, 7), &(*entries)[2]);
    EXPECT_EQ(res::FindEntry(*entries, 2, 131), nullptr);
}

TEST(ParseResFile, AcceptsALastEntryWithoutTrailingPadding) {
    Bytes file;
    file.Raw(ResFile({}));
    restest::AppendEntry(file, ResItem{Id(10), Id(1), 0, Seq(3)}, false);
    const auto entries = res::ParseResFile(file.v);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].data.size(), 3u);
}

TEST(ParseResFile, EveryTruncationInsideAnEntryIsRefused) {
    const auto file = ResFile(SampleItems());
    // A cut is harmless only where an entry's data has ended: at the entry's
    // end or inside the padding after it.
    std::vector<std::pair<std::size_t, std::size_t>> harmless;  // [data end, padded end]
    Bytes b;
    b.Raw(ResFile({}));
    harmless.push_back({b.v.size(), b.v.size()});
    for (const ResItem &item : SampleItems()) {
        restest::AppendEntry(b, item, false);
        const std::size_t dataEnd = b.v.size();
        b.Align4();
        harmless.push_back({dataEnd, b.v.size()});
    }
    ASSERT_EQ(b.v, file);
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        bool expected = false;
        for (const auto &[dataEnd, paddedEnd] : harmless) {
            expected = expected || (cut >= dataEnd && cut <= paddedEnd);
        }
        EXPECT_EQ(res::ParseResFile({file.data(), cut}).has_value(), expected) << "cut at " << cut;
    }
}

struct Corruption {
    const char *what;
    std::size_t at;  // offset in the file
    int width;       // 2 or 4 bytes
    std::uint32_t value;
};

TEST(ParseResFile, MalformedFilesGiveNoResult) {
    const auto good = ResFile(SampleItems());
    ASSERT_TRUE(res::ParseResFile(good).has_value());
    const std::size_t first = 32;  // the first real entry
    const Corruption cases[] = {
        {"leading entry has data", 0, 4, 1},
        {"leading entry header size", 4, 4, 36},
        {"leading entry type not ordinal 0", 10, 2, 5},
        {"data size past the end", first, 4, 100000},
        {"data size at the 32-bit limit", first, 4, 0xFFFFFFFF},
        {"header size past the end", first + 4, 4, 100000},
        {"header size at the 32-bit limit", first + 4, 4, 0xFFFFFFFC},
        {"header size not a multiple of 4", first + 4, 4, 30},
        {"header size too small for its fields", first + 4, 4, 24},
        {"header size smaller than the names", first + 4, 4, 8},
    };
    for (const Corruption &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad{good};
        if (c.width == 2) {
            bad.Set16(c.at, c.value);
        } else {
            bad.Set32(c.at, c.value);
        }
        EXPECT_FALSE(res::ParseResFile(bad.v).has_value());
    }
}

TEST(ParseResFile, UnterminatedNameOrJunkAfterTheLastEntryIsRefused) {
    // A name string that runs to the end of its header without a NUL.
    Bytes file;
    file.Raw(ResFile({}));
    file.U32(0).U32(32).U16(0xFFFF).U16(5);
    for (int i = 0; i < 10; ++i) {
        file.U16('A');
    }
    EXPECT_FALSE(res::ParseResFile(file.v).has_value());

    // A few stray bytes, too short to be an entry header.
    for (std::size_t junk : {4u, 5u, 7u}) {
        Bytes tail;
        tail.Raw(ResFile(SampleItems()));
        for (std::size_t i = 0; i < junk; ++i) {
            tail.U8(0xEE);
        }
        EXPECT_FALSE(res::ParseResFile(tail.v).has_value()) << junk;
    }
    EXPECT_FALSE(res::ParseResFile({}).has_value());
}

// A string table block: string i of the block has `texts[i]`.
std::vector<std::uint8_t> StringBlock(const std::vector<std::u16string> &texts) {
    Bytes b;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::u16string t = i < texts.size() ? texts[i] : u"";
        b.U16(static_cast<std::uint32_t>(t.size()));
        for (char16_t c : t) {
            b.U16(c);
        }
    }
    return b.v;
}

TEST(FindString, ReadsCountedStringsOfTheRightBlock) {
    // Block 7 holds ids 96..111, block 1 ids 0..15.
    std::vector<std::u16string> block7(16);
    block7[103 - 96] = u"TAVREK";
    block7[111 - 96] = u"Генератор";
    block7[96 - 96] = u"x";
    std::vector<std::u16string> block1(16);
    block1[15] = u"fifteen";
    const auto file = ResFile(
        {{Id(6), Id(7), 0x409, StringBlock(block7)}, {Id(6), Id(1), 0x409, StringBlock(block1)}});
    const auto entries = res::ParseResFile(file);
    ASSERT_TRUE(entries.has_value());
    struct Case {
        std::uint16_t id;
        std::optional<std::u16string> text;
    };
    const Case cases[] = {
        {103, u"TAVREK"}, {111, u"Генератор"}, {96, u"x"},  {15, u"fifteen"}, {104, {}},
        {0, {}},          {112, {}},           {65535, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(res::FindString(*entries, c.id), c.text) << c.id;
    }
}

TEST(FindString, TruncatedBlockGivesNoString) {
    std::vector<std::u16string> texts(16);
    texts[3] = u"abc";
    auto block = StringBlock(texts);
    // A length that runs past the block, and a block cut inside the strings.
    auto longer = block;
    longer[6] = 200;
    auto cut = block;
    cut.resize(3 * 2 + 4);
    for (const auto &data : {longer, cut}) {
        const auto file = ResFile({{Id(6), Id(1), 0x409, data}});
        const auto entries = res::ParseResFile(file);
        ASSERT_TRUE(entries.has_value());
        EXPECT_FALSE(res::FindString(*entries, 3).has_value());
    }
}

// A DLGTEMPLATEEX with a font and the given items, each as class, text,
// creation data.
struct ItemSpec {
    res::NameOrId windowClass;
    res::NameOrId text;
    std::vector<std::uint8_t> extra;
};
std::vector<std::uint8_t> Template(const std::vector<ItemSpec> &items, std::uint32_t style = 0x40,
                                   const res::NameOrId &menu = Name(u""),
                                   const res::NameOrId &windowClass = Name(u"")) {
    Bytes b;
    b.U16(1).U16(0xFFFF).U32(7).U32(0x100).U32(style).U16(static_cast<std::uint32_t>(items.size()));
    b.U16(10).U16(20).U16(300).U16(0xFFF6);  // x, y, cx, cy (-10)
    b.NameOrId(menu).NameOrId(windowClass).Str(u"Caption");
    if (style & 0x40) {
        b.U16(9).U16(700).U8(1).U8(204).Str(u"Tahoma");
    }
    std::uint32_t id = 100;
    for (const ItemSpec &item : items) {
        b.Align4();
        b.U32(5).U32(0x200).U32(0x50000000).U16(1).U16(2).U16(3).U16(4).U32(id++);
        b.NameOrId(item.windowClass).NameOrId(item.text);
        b.U16(static_cast<std::uint32_t>(item.extra.size())).Raw(item.extra);
    }
    return b.v;
}

TEST(ParseDialogTemplateEx, ReadsHeaderFontAndItemsOfEveryForm) {
    const std::vector<ItemSpec> items = {
        {Id(0x80), Name(u"Push"), {}},
        {Name(u"MyClass"), Id(130), Seq(3)},
        {Id(0x81), Name(u""), Seq(2)},
    };
    const auto dialog = res::ParseDialogTemplateEx(Template(items, 0x40, Id(5), Name(u"Cls")));
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->helpId, 7u);
    EXPECT_EQ(dialog->exStyle, 0x100u);
    EXPECT_EQ(dialog->cy, -10);
    EXPECT_TRUE(dialog->menu.isId);
    EXPECT_EQ(dialog->menu.id, 5);
    EXPECT_EQ(dialog->windowClass.name, u"Cls");
    EXPECT_EQ(dialog->caption, u"Caption");
    EXPECT_EQ(dialog->pointSize, 9);
    EXPECT_EQ(dialog->weight, 700);
    EXPECT_TRUE(dialog->italic);
    EXPECT_EQ(dialog->charset, 204);
    EXPECT_EQ(dialog->typeface, u"Tahoma");
    ASSERT_EQ(dialog->items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const res::DialogItem &got = dialog->items[i];
        EXPECT_EQ(got.id, static_cast<std::int32_t>(100 + i));
        EXPECT_EQ(got.helpId, 5u);
        EXPECT_EQ(got.exStyle, 0x200u);
        EXPECT_EQ(got.style, 0x50000000u);
        EXPECT_EQ(got.cy, 4);
        ExpectSameNameOrId(got.windowClass, items[i].windowClass);
        ExpectSameNameOrId(got.text, items[i].text);
        EXPECT_EQ(got.creationData, items[i].extra);
    }
}

TEST(ParseDialogTemplateEx, WithoutSetFontThereAreNoFontFields) {
    const auto dialog = res::ParseDialogTemplateEx(Template({{Id(0x82), Name(u"t"), {}}}, 0));
    ASSERT_TRUE(dialog.has_value());
    EXPECT_TRUE(dialog->typeface.empty());
    ASSERT_EQ(dialog->items.size(), 1u);
    EXPECT_EQ(dialog->items[0].text.name, u"t");
}

TEST(ParseDialogTemplateEx, EveryTruncationIsRefused) {
    const auto data = Template({{Id(0x80), Name(u"Push"), {}}, {Name(u"C"), Id(1), Seq(3)}});
    ASSERT_TRUE(res::ParseDialogTemplateEx(data).has_value());
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        EXPECT_FALSE(res::ParseDialogTemplateEx({data.data(), cut}).has_value()) << cut;
    }
}

TEST(ParseDialogTemplateEx, MalformedTemplatesGiveNoResult) {
    const auto good = Template({{Id(0x80), Name(u"Push"), {}}, {Name(u"C"), Id(1), Seq(3)}});
    struct Case {
        const char *what;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"version 2", 0, 2},
        {"plain DLGTEMPLATE signature", 2, 0},
        {"more items than the data holds", 16, 3},
        {"the largest item count", 16, 0xFFFF},
        {"creation data past the end", good.size() - 5, 0x4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad{good};
        bad.Set16(c.at, c.value);
        EXPECT_FALSE(res::ParseDialogTemplateEx(bad.v).has_value());
    }
    // A caption without its NUL, the template ending inside it.
    Bytes b;
    b.U16(1).U16(0xFFFF).U32(0).U32(0).U32(0).U16(0).U16(0).U16(0).U16(0).U16(0);
    b.U16(0).U16(0).U16('a').U16('b');
    EXPECT_FALSE(res::ParseDialogTemplateEx(b.v).has_value());
    // An ordinal marker with its ordinal missing.
    Bytes c;
    c.U16(1).U16(0xFFFF).U32(0).U32(0).U32(0).U16(0).U16(0).U16(0).U16(0).U16(0).U16(0xFFFF);
    EXPECT_FALSE(res::ParseDialogTemplateEx(c.v).has_value());
}

// Pixel (x, y) of a decoded picture, y = 0 at the top.
std::vector<int> Rgb(const res::Bitmap &b, int x, int y) {
    const std::size_t at = static_cast<std::size_t>((y * b.width + x) * 3);
    return {b.rgb[at], b.rgb[at + 1], b.rgb[at + 2]};
}

TEST(DecodeBitmap, PutsTheTopRowFirstAndReadsColoursAsBlueGreenRed) {
    // 2 x 2, top row red, green; bottom row blue, white.
    const std::vector<int> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    struct Case {
        const char *what;
        std::vector<std::uint8_t> data;
    };
    std::vector<Case> cases;
    {
        Bytes b = restest::DibHeader(2, 2, 24);  // bottom-up: bottom row first
        b.U8(255).U8(0).U8(0).U8(255).U8(255).U8(255).U16(0);
        b.U8(0).U8(0).U8(255).U8(0).U8(255).U8(0).U16(0);
        cases.push_back({"24 bits, bottom-up", b.v});
    }
    {
        Bytes b = restest::DibHeader(2, -2, 24);  // top-down
        b.U8(0).U8(0).U8(255).U8(0).U8(255).U8(0).U16(0);
        b.U8(255).U8(0).U8(0).U8(255).U8(255).U8(255).U16(0);
        cases.push_back({"24 bits, top-down", b.v});
    }
    {
        Bytes b = restest::DibHeader(2, 2, 32);
        b.U32(0x000000FF).U32(0x00FFFFFF).U32(0x00FF0000).U32(0x0000FF00);
        cases.push_back({"32 bits", b.v});
    }
    {
        Bytes b = restest::DibHeader(2, 2, 8, 4);  // palette: red, green, blue, white
        b.U32(0xFF0000).U32(0x00FF00).U32(0x0000FF).U32(0xFFFFFF);
        b.U8(2).U8(3).U16(0).U8(0).U8(1).U16(0);
        cases.push_back({"8 bits, short palette", b.v});
    }
    {
        Bytes b = restest::DibHeader(2, 2, 4);  // 16-entry palette
        b.U32(0xFF0000).U32(0x00FF00).U32(0x0000FF).U32(0xFFFFFF);
        for (int i = 4; i < 16; ++i) {
            b.U32(0);
        }
        b.U8(0x23).U8(0).U16(0).U8(0x01).U8(0).U16(0);
        cases.push_back({"4 bits", b.v});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto bitmap = res::DecodeBitmap(c.data);
        ASSERT_TRUE(bitmap.has_value());
        ASSERT_EQ(bitmap->width, 2);
        ASSERT_EQ(bitmap->height, 2);
        EXPECT_EQ(Rgb(*bitmap, 0, 0), red);
        EXPECT_EQ(Rgb(*bitmap, 1, 0), green);
        EXPECT_EQ(Rgb(*bitmap, 0, 1), blue);
        EXPECT_EQ(Rgb(*bitmap, 1, 1), white);
    }
}

TEST(DecodeBitmap, OneBitRowsAndIndicesPastAShortPaletteAreRead) {
    // 10 x 1 at 1 bit with a one-colour palette: index 1 has no colour and
    // shows black.
    Bytes b = restest::DibHeader(10, 1, 1, 1);
    b.U32(0xFFFFFF).U8(0b01000000).U8(0b01000000).U16(0);
    const auto bitmap = res::DecodeBitmap(b.v);
    ASSERT_TRUE(bitmap.has_value());
    for (int x = 0; x < 10; ++x) {
        const int expected = (x == 1 || x == 9) ? 0 : 255;
        EXPECT_EQ(Rgb(*bitmap, x, 0), std::vector<int>(3, expected)) << x;
    }
}

TEST(DecodeBitmap, MalformedBitmapsGiveNoResult) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> data;
    };
    const auto header = restest::DibHeader(2, 2, 24).v;
    auto withRows = [](Bytes b, std::size_t bytes) {
        b.v.resize(b.v.size() + bytes, 0);
        return b.v;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header cut", std::vector<std::uint8_t>(header.begin(), header.begin() + 20)},
        {"rows cut short", withRows(restest::DibHeader(2, 2, 24), 15)},
        {"zero width", withRows(restest::DibHeader(0, 2, 24), 16)},
        {"negative width", withRows(restest::DibHeader(-2, 2, 24), 16)},
        {"zero height", withRows(restest::DibHeader(2, 0, 24), 16)},
        {"lowest height", withRows(restest::DibHeader(2, INT32_MIN, 24), 16)},
        {"huge width", withRows(restest::DibHeader(0x7FFFFFFF, 1, 24), 64)},
        {"16 bits per pixel", withRows(restest::DibHeader(2, 2, 16), 16)},
        {"0 bits per pixel", withRows(restest::DibHeader(2, 2, 0), 16)},
        {"run-length compressed", withRows(restest::DibHeader(2, 2, 8, 0, 1), 2000)},
        {"bit fields", withRows(restest::DibHeader(2, 2, 32, 0, 3), 64)},
        {"palette larger than the bits allow", withRows(restest::DibHeader(2, 2, 1, 3), 64)},
        {"palette past the end", withRows(restest::DibHeader(2, 2, 8, 256), 100)},
        {"colours used at the 32-bit limit",
         withRows(restest::DibHeader(2, 2, 24, 0xFFFFFFFF), 64)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(res::DecodeBitmap(c.data).has_value());
    }
    // A header size that runs past the data, and one below 40.
    Bytes big = restest::DibHeader(1, 1, 24);
    big.U32(0);
    big.Set32(0, 1000);
    EXPECT_FALSE(res::DecodeBitmap(big.v).has_value());
    Bytes core = restest::DibHeader(1, 1, 24);
    core.U32(0);
    core.Set32(0, 12);
    EXPECT_FALSE(res::DecodeBitmap(core.v).has_value());
}

TEST(ParseGroupIcon, ReadsEachImagesSizeColoursAndId) {
    Bytes b;
    b.U16(0).U16(1).U16(2);
    b.U8(32).U8(32).U8(16).U8(0).U16(1).U16(4).U32(744).U16(1);
    b.U8(0).U8(0).U8(0).U8(0).U16(1).U16(32).U32(9000).U16(9);
    const auto images = res::ParseGroupIcon(b.v);
    ASSERT_TRUE(images.has_value());
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0].width, 32);
    EXPECT_EQ((*images)[0].colourCount, 16);
    EXPECT_EQ((*images)[0].bitCount, 4);
    EXPECT_EQ((*images)[0].iconId, 1);
    EXPECT_EQ((*images)[1].width, 256);  // 0 stands for 256
    EXPECT_EQ((*images)[1].height, 256);
    EXPECT_EQ((*images)[1].iconId, 9);
}

TEST(ParseGroupIcon, MalformedGroupsGiveNoResult) {
    auto group = [](std::uint32_t reserved, std::uint32_t type, std::uint32_t count,
                    std::size_t entries) {
        Bytes b;
        b.U16(reserved).U16(type).U16(count);
        for (std::size_t i = 0; i < entries; ++i) {
            b.U8(16).U8(16).U8(16).U8(0).U16(1).U16(4).U32(296).U16(2);
        }
        return b.v;
    };
    ASSERT_TRUE(res::ParseGroupIcon(group(0, 1, 1, 1)).has_value());
    EXPECT_FALSE(res::ParseGroupIcon(group(1, 1, 1, 1)).has_value());  // reserved not 0
    EXPECT_FALSE(res::ParseGroupIcon(group(0, 2, 1, 1)).has_value());  // a cursor group
    EXPECT_FALSE(res::ParseGroupIcon(group(0, 1, 0, 0)).has_value());  // no images
    EXPECT_FALSE(res::ParseGroupIcon(group(0, 1, 2, 1)).has_value());  // more than the data
    EXPECT_FALSE(res::ParseGroupIcon(group(0, 1, 0xFFFF, 1)).has_value());
    auto cut = group(0, 1, 1, 1);
    cut.pop_back();
    EXPECT_FALSE(res::ParseGroupIcon(cut).has_value());
    EXPECT_FALSE(res::ParseGroupIcon({}).has_value());
}

// A 4-bit 2 x 2 icon image: colours from the standard palette's first four
// entries, and the given AND mask bits per row (top row first).
Bytes Icon2x2(std::uint8_t topMask, std::uint8_t bottomMask) {
    Bytes b = restest::DibHeader(2, 4, 4);
    b.U32(0xFF0000).U32(0x00FF00).U32(0x0000FF).U32(0xFFFFFF);
    for (int i = 4; i < 16; ++i) {
        b.U32(0);
    }
    b.U8(0x23).U8(0).U16(0);  // bottom row: blue, white
    b.U8(0x01).U8(0).U16(0);  // top row: red, green
    b.U8(bottomMask).U8(0).U16(0);
    b.U8(topMask).U8(0).U16(0);
    return b;
}

TEST(DecodeIconImage, ColoursComeFromTheColourRowsAndTransparencyFromTheMask) {
    const auto icon = res::DecodeIconImage(Icon2x2(0b01000000, 0b10000000).v);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 2);
    EXPECT_EQ(icon->height, 2);
    EXPECT_EQ(icon->bitCount, 4);
    const std::vector<std::uint8_t> expected = {
        255, 0, 0,   255, 0,   255, 0,   0,    // top: red opaque, green transparent
        0,   0, 255, 0,   255, 255, 255, 255,  // bottom: blue transparent, white opaque
    };
    EXPECT_EQ(icon->rgba, expected);
}

TEST(DecodeIconImage, ThirtyTwoBitImagesUseTheirAlphaChannelWhenTheyHaveOne) {
    Bytes b = restest::DibHeader(1, 2, 32);
    b.U32(0x80112233);  // alpha 0x80
    b.U32(0x00000080);  // mask: transparent, ignored because of the alpha
    auto icon = res::DecodeIconImage(b.v);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x80}));

    Bytes noAlpha = restest::DibHeader(1, 2, 32);
    noAlpha.U32(0x00112233).U32(0x00000000);  // mask: opaque
    icon = res::DecodeIconImage(noAlpha.v);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0xFF}));
}

TEST(DecodeIconImage, MalformedImagesGiveNoResult) {
    const auto good = Icon2x2(0, 0);
    ASSERT_TRUE(res::DecodeIconImage(good.v).has_value());
    auto missingMask = good.v;
    missingMask.resize(missingMask.size() - 1);
    Bytes oddHeight{good};
    oddHeight.Set32(8, 3);
    Bytes topDown{good};
    topDown.Set32(8, static_cast<std::uint32_t>(-4));
    Bytes tall{good};
    tall.Set32(8, 40);
    Bytes png;
    png.U8(0x89).U8('P').U8('N').U8('G').U32(0x0A1A0A0D).U32(13);
    for (const auto &data : {missingMask, oddHeight.v, topDown.v, tall.v, png.v}) {
        EXPECT_FALSE(res::DecodeIconImage(data).has_value());
    }
}

}  // namespace
