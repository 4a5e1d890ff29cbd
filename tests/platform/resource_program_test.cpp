// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The program's compiled resources, read back from the embedded .res: the
// generator dialog's template bit for bit, the strings, the picture and the
// icons, and the Linux LoadStringA, LoadIconA and LoadCursorA over them; the
// Windows manifest and version resource, which the Linux program carries
// along and leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/icons.h"
#include "platform/resource_data.h"
#include "platform/winapi.h"
#include "resources/resource.h"
#include "tavrek_version.h"  // generated in the build tree from project(VERSION)

namespace {

// Window and control style bits, by their platform names.
constexpr std::uint32_t kWsChild = 0x40000000;
constexpr std::uint32_t kWsVisible = 0x10000000;
constexpr std::uint32_t kWsCaption = 0x00C00000;
constexpr std::uint32_t kWsSysMenu = 0x00080000;
constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
constexpr std::uint32_t kWsGroup = 0x00020000;
constexpr std::uint32_t kWsTabStop = 0x00010000;
constexpr std::uint32_t kDsCenter = 0x0800;
constexpr std::uint32_t kDsModalFrame = 0x80;
constexpr std::uint32_t kDsSetFont = 0x40;
constexpr std::uint32_t kBsPushButton = 0x0;
constexpr std::uint32_t kBsGroupBox = 0x7;
constexpr std::uint32_t kEsCenter = 0x1;
constexpr std::uint32_t kEsNumber = 0x2000;
constexpr std::uint32_t kSsBitmap = 0xE;
constexpr std::uint32_t kSsLeftNoWordWrap = 0xC;
constexpr std::uint32_t kWsExStaticEdge = 0x00020000;

constexpr std::uint16_t kButton = 0x80;
constexpr std::uint16_t kEdit = 0x81;
constexpr std::uint16_t kStatic = 0x82;

constexpr std::uint16_t kEnglishUs = 0x409;
constexpr std::uint16_t kRussian = 0x419;

const std::vector<res::Entry> &Entries() {
    return res::ProgramEntries();
}

TEST(ProgramResources, EmbeddedResFileParses) {
    const auto parsed = res::ParseResFile(res::ProgramResources());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->empty());
    EXPECT_EQ(Entries().size(), parsed->size());
}

TEST(GeneratorTemplate, DialogHeaderIsExactlyAsDesigned) {
    const res::Entry *entry = res::FindEntry(Entries(), res::kTypeDialog, IDD_GENERATOR);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->language, kEnglishUs);
    const auto dialog = res::ParseDialogTemplateEx(entry->data);
    ASSERT_TRUE(dialog.has_value());

    EXPECT_EQ(dialog->caption, u"Генератор");
    EXPECT_EQ(dialog->x, 22);
    EXPECT_EQ(dialog->y, 17);
    EXPECT_EQ(dialog->cx, 178);
    EXPECT_EQ(dialog->cy, 183);
    // Not a pop-up window, nor anything else beyond these bits.
    EXPECT_EQ(dialog->style, kWsVisible | kWsCaption | kWsSysMenu | kWsMinimizeBox | kDsCenter |
                                 kDsModalFrame | kDsSetFont);
    EXPECT_EQ(dialog->style, 0x10CA08C0u);
    EXPECT_EQ(dialog->exStyle, 0u);
    EXPECT_EQ(dialog->helpId, 0u);
    EXPECT_FALSE(dialog->menu.isId);
    EXPECT_TRUE(dialog->menu.name.empty());
    EXPECT_FALSE(dialog->windowClass.isId);
    EXPECT_TRUE(dialog->windowClass.name.empty());
    EXPECT_EQ(dialog->typeface, u"MS Sans Serif");
    EXPECT_EQ(dialog->pointSize, 8);
    EXPECT_EQ(dialog->weight, 0);
    EXPECT_FALSE(dialog->italic);
    EXPECT_EQ(dialog->charset, 1);
}

struct ControlRow {
    std::int32_t id;
    std::uint16_t windowClass;
    std::u16string text;  // empty with textId for the picture
    std::uint16_t textId;
    std::int16_t x, y, cx, cy;
    std::uint32_t furtherStyle;  // beyond WS_CHILD | WS_VISIBLE
    std::uint32_t exStyle;
};

const std::vector<ControlRow> kControls = {
    {2, kStatic, u"", IDB_WAVES, 112, 107, 58, 35, kSsBitmap, 0},
    {1, kButton, u"OK", 0, 120, 148, 49, 15, kBsPushButton | kWsGroup | kWsTabStop, 0},
    {1001, kButton, u"+1000", 0, 15, 34, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1002, kButton, u"+100", 0, 15, 50, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1003, kButton, u"+10", 0, 15, 65, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1004, kButton, u"+1", 0, 15, 80, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1005, kButton, u"-1000", 0, 61, 34, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1006, kButton, u"-100", 0, 61, 50, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1007, kButton, u"-10", 0, 61, 65, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1008, kButton, u"-1", 0, 61, 80, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1009, kButton, u"+10", 0, 15, 134, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1010, kButton, u"+1", 0, 15, 150, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1011, kButton, u"-10", 0, 60, 134, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1012, kButton, u"-1", 0, 60, 150, 36, 11, kBsPushButton | kWsTabStop, 0},
    {1013, kButton, u"Sin", 0, 115, 18, 50, 14, kBsPushButton | kWsTabStop, 0},
    {1014, kButton, u"Прямоугол.", 0, 115, 38, 50, 14, kBsPushButton | kWsTabStop, 0},
    {1015, kButton, u"Треугол.", 0, 115, 58, 50, 14, kBsPushButton | kWsTabStop, 0},
    {-1, kButton, u"Частота", 0, 3, 5, 102, 95, kBsGroupBox, 0},
    {-1, kButton, u"Амплитуда", 0, 3, 103, 102, 62, kBsGroupBox, 0},
    {-1, kButton, u"Форма", 0, 109, 5, 65, 95, kBsGroupBox, 0},
    {1016, kEdit, u"", 0, 15, 15, 80, 14, kEsCenter | kEsNumber | kWsTabStop, kWsExStaticEdge},
    {1017, kEdit, u"", 0, 15, 114, 80, 14, kEsCenter | kEsNumber | kWsTabStop, kWsExStaticEdge},
    {1019, kStatic, u"Wave out devices not found", 0, 3, 169, 171, 11, kSsLeftNoWordWrap | kWsGroup,
     kWsExStaticEdge},
};

TEST(GeneratorTemplate, ControlsAreExactlyAsDesignedInTemplateOrder) {
    const res::Entry *entry = res::FindEntry(Entries(), res::kTypeDialog, IDD_GENERATOR);
    ASSERT_NE(entry, nullptr);
    const auto dialog = res::ParseDialogTemplateEx(entry->data);
    ASSERT_TRUE(dialog.has_value());
    ASSERT_EQ(dialog->items.size(), kControls.size());
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        const ControlRow &want = kControls[i];
        const res::DialogItem &got = dialog->items[i];
        SCOPED_TRACE("control #" + std::to_string(i + 1) + " id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        EXPECT_TRUE(got.windowClass.isId);
        EXPECT_EQ(got.windowClass.id, want.windowClass);
        if (want.textId != 0) {
            EXPECT_TRUE(got.text.isId);
            EXPECT_EQ(got.text.id, want.textId);
        } else {
            EXPECT_FALSE(got.text.isId);
            EXPECT_EQ(got.text.name, want.text);
        }
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.style, kWsChild | kWsVisible | want.furtherStyle);
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.helpId, 0u);
        EXPECT_TRUE(got.creationData.empty());
    }
}

TEST(ProgramStrings, TitleAndClassNameAreTavrekInEnglishUs) {
    for (std::uint16_t id : {std::uint16_t{IDS_MAIN_TITLE}, std::uint16_t{IDS_MAIN_CLASS}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(res::FindString(Entries(), id), std::u16string(u"TAVREK"));
        const res::Entry *block = res::FindEntry(Entries(), res::kTypeString, id / 16 + 1);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->language, kEnglishUs);
    }
    EXPECT_FALSE(res::FindString(Entries(), 104).has_value());
}

TEST(LoadStringA, CopiesTheStringCutToTheBufferAndTerminatesIt) {
    struct Case {
        UINT id;
        int max;
        const char *text;
        int result;
    };
    const Case cases[] = {
        {IDS_MAIN_TITLE, 100, "TAVREK", 6},
        {IDS_MAIN_CLASS, 100, "TAVREK", 6},
        {IDS_MAIN_TITLE, 7, "TAVREK", 6},
        {IDS_MAIN_TITLE, 6, "TAVRE", 5},
        {IDS_MAIN_TITLE, 2, "T", 1},
        {IDS_MAIN_TITLE, 1, "", 0},
        {110, 100, "", 0},
        {0, 100, "", 0},
        {0x10000 + IDS_MAIN_TITLE, 100, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " max " + std::to_string(c.max));
        char buffer[120];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LoadStringA(nullptr, c.id, buffer, c.max), c.result);
        EXPECT_STREQ(buffer, c.text);
        // Nothing is written past the limit.
        for (std::size_t i = static_cast<std::size_t>(c.max); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], '#') << "byte " << i;
        }
    }
}

TEST(LoadStringA, NoBufferOrNoRoomWritesNothing) {
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(LoadStringA(nullptr, IDS_MAIN_TITLE, buffer, 0), 0);
    EXPECT_EQ(LoadStringA(nullptr, IDS_MAIN_TITLE, buffer, -5), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(LoadStringA(nullptr, IDS_MAIN_TITLE, nullptr, 100), 0);
}

TEST(WavesBitmap, IsA24BitUncompressedBottomUp87By57PictureInRussian) {
    const res::Entry *entry = res::FindEntry(Entries(), res::kTypeBitmap, IDB_WAVES);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->language, kRussian);
    ASSERT_GE(entry->data.size(), 40u);
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(entry->data[at] | entry->data[at + 1] << 8 |
                                          entry->data[at + 2] << 16 | entry->data[at + 3] << 24);
    };
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(entry->data[at] | entry->data[at + 1] << 8);
    };
    EXPECT_EQ(u32(0), 40u);                            // BITMAPINFOHEADER, no file header
    EXPECT_EQ(u32(4), 87u);                            // width
    EXPECT_EQ(static_cast<std::int32_t>(u32(8)), 57);  // positive: bottom-up
    EXPECT_EQ(u16(12), 1u);                            // planes
    EXPECT_EQ(u16(14), 24u);                           // bits per pixel
    EXPECT_EQ(u32(16), 0u);                            // BI_RGB, uncompressed
    EXPECT_EQ(entry->data.size(), 40u + (87 * 3 + 3) / 4 * 4 * 57);  // rows padded to DWORDs

    const auto bitmap = res::DecodeBitmap(entry->data);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width, 87);
    EXPECT_EQ(bitmap->height, 57);
    EXPECT_EQ(bitmap->bitCount, 24);
    EXPECT_TRUE(bitmap->bottomUp);
}

TEST(WavesBitmap, ShowsGreenAndDarkRedWavesOnLightGrey) {
    const res::Entry *entry = res::FindEntry(Entries(), res::kTypeBitmap, IDB_WAVES);
    ASSERT_NE(entry, nullptr);
    const auto bitmap = res::DecodeBitmap(entry->data);
    ASSERT_TRUE(bitmap.has_value());
    int grey = 0, green = 0, red = 0;
    for (std::size_t i = 0; i + 2 < bitmap->rgb.size(); i += 3) {
        const int r = bitmap->rgb[i], g = bitmap->rgb[i + 1], b = bitmap->rgb[i + 2];
        grey += r == 192 && g == 192 && b == 192;
        green += g > r + 40 && g > b + 40;
        red += r > g + 60 && r > b + 60;
    }
    const int pixels = 87 * 57;
    EXPECT_GT(grey, pixels / 2);  // the background
    EXPECT_GT(green, 150);        // the square wave's strokes
    EXPECT_GT(red, 150);          // the sine's stroke
    // The four corners are background.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{86}, std::size_t{56 * 87}, std::size_t{56 * 87 + 86}}) {
        EXPECT_EQ(bitmap->rgb[at * 3], 192);
        EXPECT_EQ(bitmap->rgb[at * 3 + 1], 192);
        EXPECT_EQ(bitmap->rgb[at * 3 + 2], 192);
    }
}

struct IconRow {
    std::uint16_t group;
    std::vector<int> sizes;
};

TEST(ProgramIcons, GroupsHoldSixteenColourImagesOfTheRightSizes) {
    const IconRow rows[] = {{IDI_MAIN, {32, 16, 48, 64, 128}}, {IDI_MAIN_SMALL, {16}}};
    for (const IconRow &row : rows) {
        SCOPED_TRACE(row.group);
        const res::Entry *group = res::FindEntry(Entries(), res::kTypeGroupIcon, row.group);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->language, kEnglishUs);
        const auto images = res::ParseGroupIcon(group->data);
        ASSERT_TRUE(images.has_value());
        ASSERT_EQ(images->size(), row.sizes.size());
        for (std::size_t i = 0; i < row.sizes.size(); ++i) {
            const res::GroupIconImage &member = (*images)[i];
            EXPECT_EQ(member.width, row.sizes[i]);
            EXPECT_EQ(member.height, row.sizes[i]);
            EXPECT_EQ(member.colourCount, 16);
            EXPECT_EQ(member.bitCount, 4);
            const res::Entry *image = res::FindEntry(Entries(), res::kTypeIcon, member.iconId);
            ASSERT_NE(image, nullptr);
            const auto decoded = res::DecodeIconImage(image->data);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->width, row.sizes[i]);
            EXPECT_EQ(decoded->height, row.sizes[i]);
            EXPECT_EQ(decoded->bitCount, 4);
            int opaque = 0;
            for (std::size_t p = 3; p < decoded->rgba.size(); p += 4) {
                opaque += decoded->rgba[p] == 255;
            }
            EXPECT_GT(opaque, row.sizes[i] * row.sizes[i] / 2);  // a picture, not an empty mask
        }
    }
}

TEST(ProgramIcons, MainIconIsTheFirstIconGroup) {
    std::vector<std::uint16_t> groups;
    for (const res::Entry &entry : Entries()) {
        if (entry.type.isId && entry.type.id == res::kTypeGroupIcon) {
            ASSERT_TRUE(entry.name.isId);  // named groups would come before numbered ones
            groups.push_back(entry.name.id);
        }
    }
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(*std::min_element(groups.begin(), groups.end()), IDI_MAIN);
    EXPECT_EQ(groups.front(), IDI_MAIN);
}

TEST(LoadIconA, GivesHandlesWhoseImagesAreTheGroupsImages) {
    const IconRow rows[] = {{IDI_MAIN, {32, 16, 48, 64, 128}}, {IDI_MAIN_SMALL, {16}}};
    for (const IconRow &row : rows) {
        SCOPED_TRACE(row.group);
        const HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(row.group));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(row.group)), icon);  // same record again
        const auto images = res::IconImages(icon);
        ASSERT_EQ(images.size(), row.sizes.size());
        for (std::size_t i = 0; i < row.sizes.size(); ++i) {
            EXPECT_EQ(images[i].width, row.sizes[i]);
            EXPECT_EQ(images[i].rgba.size(), std::size_t(row.sizes[i] * row.sizes[i] * 4));
        }
    }
    EXPECT_NE(LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN)),
              LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN_SMALL)));
}

// The larger icons are drawn at their size: none is a smaller one with its
// pixels repeated.
TEST(ProgramIcons, LargerImagesAreNotSmallerOnesEnlarged) {
    const auto images = res::IconImages(LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN)));
    const auto pixel = [](const res::IconImage &image, int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
        return std::vector<std::uint8_t>(image.rgba.begin() + static_cast<std::ptrdiff_t>(at),
                                         image.rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    int pairs = 0;
    for (const res::IconImage &large : images) {
        for (const res::IconImage &small : images) {
            if (small.width >= large.width || large.width % small.width != 0) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << large.width << " from " << small.width);
            ++pairs;
            const int factor = large.width / small.width;
            int differ = 0;
            for (int y = 0; y < large.width; ++y) {
                for (int x = 0; x < large.width; ++x) {
                    differ += pixel(large, x, y) != pixel(small, x / factor, y / factor);
                }
            }
            EXPECT_GT(differ, large.width * large.width / 50);
        }
    }
    EXPECT_GE(pairs, 4);  // 32, 48, 64 and 128 against 16; 64 and 128 against 32; ...
}

TEST(LoadIconA, UnknownOrNamedIconsGiveNoHandle) {
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(IDD_GENERATOR + 1)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(IDB_WAVES)), nullptr);  // a bitmap, not an icon
    EXPECT_EQ(LoadIconA(nullptr, "TAVREK"), nullptr);
    EXPECT_TRUE(res::IconImages(nullptr).empty());
}

TEST(LoadCursorA, ArrowWithoutInstanceIsAHandleWithoutImages) {
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_TRUE(res::IconImages(arrow).empty());
    EXPECT_NE(arrow, LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN)));
}

}  // namespace

// The Windows program's manifest (type 24) and version resource (type 16)
// come along in the same .res. The reader lists them like any entry, and no
// decoder takes their data for a dialog, picture or icon group.
TEST(WindowsOnlyResources, AreListedInEnglishAndNoDecoderTakesThem) {
    constexpr std::uint16_t kTypeVersion = 16;
    constexpr std::uint16_t kTypeManifest = 24;
    struct Row {
        std::uint16_t type;
        const char *start;  // the first bytes of the data
        std::size_t startLength;
    };
    // VS_VERSIONINFO begins with its length, the fixed part's length (52)
    // and type 0; the manifest is XML text.
    const Row rows[] = {{kTypeVersion, "\x00\x00\x34\x00\x00\x00", 6}, {kTypeManifest, "<?xml", 5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        const res::Entry *entry = res::FindEntry(Entries(), row.type, 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->language, kEnglishUs);
        ASSERT_GE(entry->data.size(), row.startLength);
        for (std::size_t i = 0; i < row.startLength; ++i) {
            if (row.type == kTypeVersion && i < 2) {
                continue;  // the total length
            }
            EXPECT_EQ(entry->data[i], static_cast<std::uint8_t>(row.start[i])) << i;
        }
        EXPECT_FALSE(res::ParseDialogTemplateEx(entry->data).has_value());
        EXPECT_FALSE(res::DecodeBitmap(entry->data).has_value());
        EXPECT_FALSE(res::ParseGroupIcon(entry->data).has_value());
        EXPECT_FALSE(res::DecodeIconImage(entry->data).has_value());
    }
}

TEST(WindowsOnlyResources, VersionIsTheProjectsVersion) {
    const res::Entry *entry = res::FindEntry(Entries(), 16, 1);
    ASSERT_NE(entry, nullptr);
    // The key "VS_VERSION_INFO" in UTF-16 after the three 16-bit header
    // fields, then VS_FIXEDFILEINFO at the next 32-bit boundary (40).
    const char key[] = "VS_VERSION_INFO";
    ASSERT_GE(entry->data.size(), 40u + 52u);
    for (std::size_t i = 0; i < sizeof key; ++i) {
        EXPECT_EQ(entry->data[6 + 2 * i], static_cast<std::uint8_t>(key[i])) << i;
        EXPECT_EQ(entry->data[7 + 2 * i], 0) << i;
    }
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(entry->data[at] | entry->data[at + 1] << 8 |
                                          entry->data[at + 2] << 16 |
                                          static_cast<std::uint32_t>(entry->data[at + 3]) << 24);
    };
    EXPECT_EQ(u32(40), 0xFEEF04BDu);  // the fixed part's signature
    const std::uint32_t high = TAVREK_VERSION_MAJOR << 16 | TAVREK_VERSION_MINOR;
    const std::uint32_t low = TAVREK_VERSION_PATCH << 16;
    EXPECT_EQ(u32(40 + 8), high);  // file version
    EXPECT_EQ(u32(40 + 12), low);
    EXPECT_EQ(u32(40 + 16), high);  // product version
    EXPECT_EQ(u32(40 + 20), low);
    EXPECT_EQ(u32(40 + 36), 1u);  // VFT_APP
}
