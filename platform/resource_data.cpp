// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The .res reader: splits a compiled resource file into its entries and
// decodes the kinds of resource the program uses (string tables, extended
// dialog templates, bitmaps, icon groups and icon images). Every read goes
// through the bounds-checked helpers at the top; a length or offset that does
// not fit the data makes the whole result empty.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/resource_data.h"

namespace res {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Pictures larger than this on either side are refused: no resource of a
// dialog program comes near it, and it keeps every size product far from
// overflow.
constexpr std::int64_t kMaxSide = 16384;

constexpr std::uint32_t kDsSetFont = 0x40;

bool Fits(Bytes data, std::size_t at, std::size_t length) {
    return at <= data.size() && length <= data.size() - at;
}

std::optional<std::uint8_t> U8(Bytes data, std::size_t at) {
    if (!Fits(data, at, 1)) {
        return std::nullopt;
    }
    return data[at];
}

std::optional<std::uint16_t> U16(Bytes data, std::size_t at) {
    if (!Fits(data, at, 2)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::optional<std::uint32_t> U32(Bytes data, std::size_t at) {
    if (!Fits(data, at, 4)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
           (static_cast<std::uint32_t>(data[at + 2]) << 16) |
           (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

std::optional<std::int16_t> S16(Bytes data, std::size_t at) {
    const auto v = U16(data, at);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(*v);
}

std::optional<std::int32_t> S32(Bytes data, std::size_t at) {
    const auto v = U32(data, at);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

// Offsets inside a resource are aligned relative to its start, which is
// itself DWORD-aligned in the file.
std::size_t Align4(std::size_t at) {
    return at + ((4 - at % 4) % 4);
}

// A NUL-terminated UTF-16 string at `at`, wholly before `end`; `at` moves
// past the NUL. False when no NUL comes before `end`.
bool ReadString(Bytes data, std::size_t &at, std::size_t end, std::u16string &out) {
    out.clear();
    for (;;) {
        if (at > end || end - at < 2) {
            return false;
        }
        const auto unit = U16(data, at);
        if (!unit) {
            return false;
        }
        at += 2;
        if (*unit == 0) {
            return true;
        }
        out.push_back(static_cast<char16_t>(*unit));
    }
}

// A name or an ordinal: 0xFFFF and a 16-bit ordinal, or a string (0x0000
// alone is the empty string, "none" in a dialog template).
bool ReadNameOrId(Bytes data, std::size_t &at, std::size_t end, NameOrId &out) {
    if (at > end || end - at < 2) {
        return false;
    }
    const auto first = U16(data, at);
    if (!first) {
        return false;
    }
    if (*first == 0xFFFF) {
        if (end - at < 4) {
            return false;
        }
        out.isId = true;
        out.id = *U16(data, at + 2);
        out.name.clear();
        at += 4;
        return true;
    }
    out.isId = false;
    out.id = 0;
    return ReadString(data, at, end, out.name);
}

// The fields of a BITMAPINFOHEADER (or a later, longer header) that the
// decoders use, checked and with the offsets of palette and pixel rows.
struct DibLayout {
    std::int64_t width = 0;
    std::int64_t rows = 0;  // colour rows
    bool bottomUp = true;
    std::uint16_t bitCount = 0;
    std::size_t paletteAt = 0;
    std::size_t paletteSize = 0;  // entries
    std::size_t pixelsAt = 0;
    std::size_t stride = 0;  // bytes per colour row
};

// `icon`: the height counts the colour rows and the mask rows together and
// the rows are always stored from the bottom up.
std::optional<DibLayout> ReadDibLayout(Bytes data, bool icon) {
    const auto headerSize = U32(data, 0);
    const auto width = S32(data, 4);
    const auto height = S32(data, 8);
    const auto planes = U16(data, 12);
    const auto bitCount = U16(data, 14);
    const auto compression = U32(data, 16);
    const auto coloursUsed = U32(data, 32);
    if (!headerSize || !width || !height || !planes || !bitCount || !compression || !coloursUsed) {
        return std::nullopt;
    }
    if (*headerSize < 40 || *headerSize > data.size() || *planes != 1 || *compression != 0) {
        return std::nullopt;
    }
    const std::uint16_t bits = *bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return std::nullopt;
    }
    DibLayout layout;
    layout.bitCount = bits;
    layout.width = *width;
    const std::int64_t h = *height;
    if (icon) {
        if (h <= 0 || h % 2 != 0) {
            return std::nullopt;
        }
        layout.rows = h / 2;
    } else {
        layout.bottomUp = h > 0;
        layout.rows = h < 0 ? -h : h;
    }
    if (layout.width < 1 || layout.width > kMaxSide || layout.rows < 1 || layout.rows > kMaxSide) {
        return std::nullopt;
    }

    layout.paletteAt = *headerSize;
    const std::size_t room = (data.size() - layout.paletteAt) / 4;
    std::size_t entries = *coloursUsed;
    if (bits <= 8) {
        const std::size_t full = std::size_t{1} << bits;
        if (entries == 0) {
            entries = full;
        }
        if (entries > full) {
            return std::nullopt;
        }
    }
    if (entries > room) {
        return std::nullopt;
    }
    layout.paletteSize = bits <= 8 ? entries : 0;
    layout.pixelsAt = layout.paletteAt + entries * 4;
    layout.stride = static_cast<std::size_t>((layout.width * bits + 31) / 32 * 4);
    if (!Fits(data, layout.pixelsAt, layout.stride * static_cast<std::size_t>(layout.rows))) {
        return std::nullopt;
    }
    return layout;
}

// Pixel (x, stored row) as RGB plus the fourth byte of a 32-bit pixel.
void ReadPixel(Bytes data, const DibLayout &layout, std::int64_t x, std::int64_t row,
               std::uint8_t *rgb, std::uint8_t &extra) {
    const std::size_t rowAt = layout.pixelsAt + static_cast<std::size_t>(row) * layout.stride;
    extra = 0;
    if (layout.bitCount >= 24) {
        const std::size_t at = rowAt + static_cast<std::size_t>(x) * (layout.bitCount / 8);
        rgb[0] = data[at + 2];
        rgb[1] = data[at + 1];
        rgb[2] = data[at];
        if (layout.bitCount == 32) {
            extra = data[at + 3];
        }
        return;
    }
    const std::size_t bitAt = static_cast<std::size_t>(x) * layout.bitCount;
    const std::uint8_t byte = data[rowAt + bitAt / 8];
    const unsigned shift = 8 - layout.bitCount - static_cast<unsigned>(bitAt % 8);
    const std::size_t index = (byte >> shift) & ((1u << layout.bitCount) - 1);
    if (index >= layout.paletteSize) {
        // An index past a shortened palette: shown as black.
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const std::size_t entry = layout.paletteAt + index * 4;
    rgb[0] = data[entry + 2];
    rgb[1] = data[entry + 1];
    rgb[2] = data[entry];
}

}  // namespace

std::optional<std::vector<Entry>> ParseResFile(std::span<const std::uint8_t> file) {
    // A 32-bit .res file begins with an empty entry: no data, a 32-byte
    // header, type and name both ordinal 0.
    if (!Fits(file, 0, 32) || U32(file, 0) != 0u || U32(file, 4) != 32u || U16(file, 8) != 0xFFFF ||
        U16(file, 10) != 0u || U16(file, 12) != 0xFFFF || U16(file, 14) != 0u) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    std::size_t at = 32;
    while (at < file.size()) {
        const auto dataSize = U32(file, at);
        const auto headerSize = U32(file, at + 4);
        if (!dataSize || !headerSize) {
            return std::nullopt;
        }
        if (*headerSize % 4 != 0 || !Fits(file, at, *headerSize)) {
            return std::nullopt;
        }
        const std::size_t headerEnd = at + *headerSize;
        if (!Fits(file, headerEnd, *dataSize)) {
            return std::nullopt;
        }
        Entry entry;
        std::size_t field = at + 8;
        if (!ReadNameOrId(file, field, headerEnd, entry.type) ||
            !ReadNameOrId(file, field, headerEnd, entry.name)) {
            return std::nullopt;
        }
        field = Align4(field);
        // DataVersion, MemoryFlags, LanguageId, Version, Characteristics.
        if (field > headerEnd || headerEnd - field < 16) {
            return std::nullopt;
        }
        entry.language = *U16(file, field + 6);
        entry.data = file.subspan(headerEnd, *dataSize);
        entries.push_back(std::move(entry));
        at = Align4(headerEnd + *dataSize);
    }
    return entries;
}

const Entry *FindEntry(const std::vector<Entry> &entries, std::uint16_t type, std::uint16_t id) {
    for (const Entry &entry : entries) {
        if (entry.type.isId && entry.type.id == type && entry.name.isId && entry.name.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<std::u16string> FindString(const std::vector<Entry> &entries, std::uint16_t id) {
    const Entry *block = FindEntry(entries, kTypeString, static_cast<std::uint16_t>(id / 16 + 1));
    if (block == nullptr) {
        return std::nullopt;
    }
    // Sixteen strings, each a 16-bit length and that many UTF-16 units.
    std::size_t at = 0;
    for (unsigned i = 0; i < id % 16u; ++i) {
        const auto length = U16(block->data, at);
        if (!length) {
            return std::nullopt;
        }
        at += 2 + std::size_t{*length} * 2;
    }
    const auto length = U16(block->data, at);
    if (!length || *length == 0 || !Fits(block->data, at + 2, std::size_t{*length} * 2)) {
        return std::nullopt;
    }
    std::u16string text;
    for (std::size_t i = 0; i < *length; ++i) {
        text.push_back(static_cast<char16_t>(*U16(block->data, at + 2 + i * 2)));
    }
    return text;
}

std::optional<DialogTemplate> ParseDialogTemplateEx(std::span<const std::uint8_t> data) {
    if (U16(data, 0) != 1u || U16(data, 2) != 0xFFFF || !Fits(data, 0, 26)) {
        return std::nullopt;
    }
    DialogTemplate dialog;
    dialog.helpId = *U32(data, 4);
    dialog.exStyle = *U32(data, 8);
    dialog.style = *U32(data, 12);
    const std::uint16_t count = *U16(data, 16);
    dialog.x = *S16(data, 18);
    dialog.y = *S16(data, 20);
    dialog.cx = *S16(data, 22);
    dialog.cy = *S16(data, 24);
    const std::size_t end = data.size();
    std::size_t at = 26;
    if (!ReadNameOrId(data, at, end, dialog.menu) ||
        !ReadNameOrId(data, at, end, dialog.windowClass) ||
        !ReadString(data, at, end, dialog.caption)) {
        return std::nullopt;
    }
    if ((dialog.style & kDsSetFont) != 0) {
        if (!Fits(data, at, 6)) {
            return std::nullopt;
        }
        dialog.pointSize = *U16(data, at);
        dialog.weight = *U16(data, at + 2);
        dialog.italic = *U8(data, at + 4) != 0;
        dialog.charset = *U8(data, at + 5);
        at += 6;
        if (!ReadString(data, at, end, dialog.typeface)) {
            return std::nullopt;
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        at = Align4(at);
        if (!Fits(data, at, 24)) {
            return std::nullopt;
        }
        DialogItem item;
        item.helpId = *U32(data, at);
        item.exStyle = *U32(data, at + 4);
        item.style = *U32(data, at + 8);
        item.x = *S16(data, at + 12);
        item.y = *S16(data, at + 14);
        item.cx = *S16(data, at + 16);
        item.cy = *S16(data, at + 18);
        item.id = *S32(data, at + 20);
        at += 24;
        if (!ReadNameOrId(data, at, end, item.windowClass) ||
            !ReadNameOrId(data, at, end, item.text)) {
            return std::nullopt;
        }
        const auto extraCount = U16(data, at);
        if (!extraCount || !Fits(data, at + 2, *extraCount)) {
            return std::nullopt;
        }
        const auto extra = data.subspan(at + 2, *extraCount);
        item.creationData.assign(extra.begin(), extra.end());
        at += 2 + *extraCount;
        dialog.items.push_back(std::move(item));
    }
    return dialog;
}

std::optional<Bitmap> DecodeBitmap(std::span<const std::uint8_t> data) {
    const auto layout = ReadDibLayout(data, false);
    if (!layout) {
        return std::nullopt;
    }
    Bitmap bitmap;
    bitmap.width = static_cast<int>(layout->width);
    bitmap.height = static_cast<int>(layout->rows);
    bitmap.bitCount = layout->bitCount;
    bitmap.bottomUp = layout->bottomUp;
    bitmap.rgb.resize(static_cast<std::size_t>(layout->width * layout->rows * 3));
    std::uint8_t extra = 0;
    for (std::int64_t y = 0; y < layout->rows; ++y) {
        const std::int64_t row = layout->bottomUp ? layout->rows - 1 - y : y;
        for (std::int64_t x = 0; x < layout->width; ++x) {
            ReadPixel(data, *layout, x, row,
                      &bitmap.rgb[static_cast<std::size_t>((y * layout->width + x) * 3)], extra);
        }
    }
    return bitmap;
}

std::optional<std::vector<GroupIconImage>> ParseGroupIcon(std::span<const std::uint8_t> data) {
    // A 6-byte directory (reserved 0, type 1 = icon, count), then 14 bytes
    // per image.
    const auto reserved = U16(data, 0);
    const auto type = U16(data, 2);
    const auto count = U16(data, 4);
    if (reserved != 0u || type != 1u || !count || *count == 0 ||
        !Fits(data, 6, std::size_t{*count} * 14)) {
        return std::nullopt;
    }
    std::vector<GroupIconImage> images;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = 6 + i * 14;
        GroupIconImage image;
        image.width = *U8(data, at) == 0 ? 256 : *U8(data, at);
        image.height = *U8(data, at + 1) == 0 ? 256 : *U8(data, at + 1);
        image.colourCount = *U8(data, at + 2);
        image.bitCount = *U16(data, at + 6);
        image.iconId = *U16(data, at + 12);
        images.push_back(image);
    }
    return images;
}

std::optional<IconImage> DecodeIconImage(std::span<const std::uint8_t> data) {
    const auto layout = ReadDibLayout(data, true);
    if (!layout) {
        return std::nullopt;
    }
    // The 1-bit AND mask follows the colour rows: 1 = transparent.
    const auto maskStride = static_cast<std::size_t>((layout->width + 31) / 32 * 4);
    const std::size_t maskAt =
        layout->pixelsAt + layout->stride * static_cast<std::size_t>(layout->rows);
    if (!Fits(data, maskAt, maskStride * static_cast<std::size_t>(layout->rows))) {
        return std::nullopt;
    }
    IconImage image;
    image.width = static_cast<int>(layout->width);
    image.height = static_cast<int>(layout->rows);
    image.bitCount = layout->bitCount;
    image.rgba.resize(static_cast<std::size_t>(layout->width * layout->rows * 4));
    bool anyAlpha = false;
    for (std::int64_t y = 0; y < layout->rows; ++y) {
        const std::int64_t row = layout->rows - 1 - y;
        for (std::int64_t x = 0; x < layout->width; ++x) {
            std::uint8_t *pixel =
                &image.rgba[static_cast<std::size_t>((y * layout->width + x) * 4)];
            std::uint8_t alpha = 0;
            ReadPixel(data, *layout, x, row, pixel, alpha);
            pixel[3] = alpha;
            anyAlpha = anyAlpha || alpha != 0;
        }
    }
    // A 32-bit image with an alpha channel uses it; every other image takes
    // its transparency from the mask.
    if (layout->bitCount != 32 || !anyAlpha) {
        for (std::int64_t y = 0; y < layout->rows; ++y) {
            const std::size_t rowAt =
                maskAt + static_cast<std::size_t>(layout->rows - 1 - y) * maskStride;
            for (std::int64_t x = 0; x < layout->width; ++x) {
                const std::uint8_t byte = data[rowAt + static_cast<std::size_t>(x / 8)];
                const bool transparent = ((byte >> (7 - x % 8)) & 1) != 0;
                image.rgba[static_cast<std::size_t>((y * layout->width + x) * 4 + 3)] =
                    transparent ? 0 : 255;
            }
        }
    }
    return image;
}

}  // namespace res
