// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Reading the program's compiled resources (a standard .res file, as windres
// writes it) the way Windows reads them from a program file. The data is
// treated as untrusted: every length and offset is checked, and anything
// malformed gives an empty result, never a read outside the data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace res {

constexpr std::uint16_t kTypeCursor = 1;
constexpr std::uint16_t kTypeBitmap = 2;
constexpr std::uint16_t kTypeIcon = 3;
constexpr std::uint16_t kTypeDialog = 5;
constexpr std::uint16_t kTypeString = 6;
constexpr std::uint16_t kTypeGroupIcon = 14;

// A resource name or type: an ordinal, or a string (upper-cased by windres).
struct NameOrId {
    bool isId = true;
    std::uint16_t id = 0;
    std::u16string name;
};

struct Entry {
    NameOrId type;
    NameOrId name;
    std::uint16_t language = 0;
    std::span<const std::uint8_t> data;
};

// Splits a .res file into its entries; nullopt when malformed.
std::optional<std::vector<Entry>> ParseResFile(std::span<const std::uint8_t> file);

// The first entry with that numeric type and id, whatever its language.
const Entry *FindEntry(const std::vector<Entry> &entries, std::uint16_t type, std::uint16_t id);

// String id -> text, from the string table block (id / 16 + 1); nullopt when absent.
std::optional<std::u16string> FindString(const std::vector<Entry> &entries, std::uint16_t id);

struct DialogItem {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::int32_t id = 0;
    NameOrId windowClass;  // ordinal 0x80 button, 0x81 edit, 0x82 static, ...
    NameOrId text;         // string, or an ordinal (e.g. the bitmap id of SS_BITMAP)
    std::vector<std::uint8_t> creationData;
};

// An extended dialog template (DLGTEMPLATEEX) with its items.
struct DialogTemplate {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu;
    NameOrId windowClass;
    std::u16string caption;
    std::uint16_t pointSize = 0;
    std::uint16_t weight = 0;
    bool italic = false;
    std::uint8_t charset = 0;
    std::u16string typeface;
    std::vector<DialogItem> items;
};

std::optional<DialogTemplate> ParseDialogTemplateEx(std::span<const std::uint8_t> data);

// A 24-bit or palette bitmap resource (BITMAPINFOHEADER + bits), decoded to
// top-down RGB rows.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, top row first
    std::uint16_t bitCount = 0;     // as stored: 1, 4, 8, 24 or 32
    bool bottomUp = true;           // rows stored from the bottom up (positive height)
};
std::optional<Bitmap> DecodeBitmap(std::span<const std::uint8_t> data);

// Icon group: the sizes and the RT_ICON ids of its images.
struct GroupIconImage {
    int width = 0;
    int height = 0;
    int colourCount = 0;
    std::uint16_t bitCount = 0;
    std::uint16_t iconId = 0;
};
std::optional<std::vector<GroupIconImage>> ParseGroupIcon(std::span<const std::uint8_t> data);

// Decodes one RT_ICON image (BITMAPINFOHEADER with XOR and AND masks, 4 or 8
// bits with palette, or 24/32 bits) to top-down RGBA.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, top row first
    std::uint16_t bitCount = 0;      // of the colour rows as stored: 1, 4, 8, 24 or 32
};
std::optional<IconImage> DecodeIconImage(std::span<const std::uint8_t> data);

// The program's own resources, embedded at build time (Linux build only).
std::span<const std::uint8_t> ProgramResources();

}  // namespace res
