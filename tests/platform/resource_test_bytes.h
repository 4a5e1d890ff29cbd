// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Byte builders for the resource tests: little-endian writers, a .res file
// from entries, and bitmap headers, so that each test states the bytes it
// feeds the reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/resource_data.h"

namespace restest {

struct Bytes {
    std::vector<std::uint8_t> v;
    Bytes &U8(std::uint32_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    Bytes &U16(std::uint32_t x) { return U8(x & 0xFF).U8((x >> 8) & 0xFF); }
    Bytes &U32(std::uint32_t x) { return U16(x & 0xFFFF).U16(x >> 16); }
    Bytes &Str(const std::u16string &s) {  // NUL-terminated UTF-16
        for (char16_t c : s) {
            U16(c);
        }
        return U16(0);
    }
    Bytes &NameOrId(const res::NameOrId &n) { return n.isId ? U16(0xFFFF).U16(n.id) : Str(n.name); }
    Bytes &Raw(std::span<const std::uint8_t> data) {
        v.insert(v.end(), data.begin(), data.end());
        return *this;
    }
    Bytes &Align4() {
        while (v.size() % 4 != 0) {
            U8(0);
        }
        return *this;
    }
    // Overwrites a little-endian 16 or 32-bit value already written.
    void Set16(std::size_t at, std::uint32_t x) {
        v[at] = static_cast<std::uint8_t>(x);
        v[at + 1] = static_cast<std::uint8_t>(x >> 8);
    }
    void Set32(std::size_t at, std::uint32_t x) {
        Set16(at, x & 0xFFFF);
        Set16(at + 2, x >> 16);
    }
};

inline res::NameOrId Id(std::uint16_t id) {
    return res::NameOrId{true, id, {}};
}
inline res::NameOrId Name(std::u16string name) {
    return res::NameOrId{false, 0, std::move(name)};
}

struct ResItem {
    res::NameOrId type;
    res::NameOrId name;
    std::uint16_t language;
    std::vector<std::uint8_t> data;
};

// One RESOURCEHEADER with its data, padded to a DWORD boundary.
inline void AppendEntry(Bytes &out, const ResItem &item, bool padAfterData = true) {
    Bytes header;
    header.NameOrId(item.type).NameOrId(item.name).Align4();
    header.U32(0).U16(0x1030).U16(item.language).U32(0).U32(0);
    out.U32(static_cast<std::uint32_t>(item.data.size()))
        .U32(static_cast<std::uint32_t>(8 + header.v.size()));
    out.Raw(header.v).Raw(item.data);
    if (padAfterData) {
        out.Align4();
    }
}

// A .res file: the empty leading entry, then the items.
inline std::vector<std::uint8_t> ResFile(const std::vector<ResItem> &items) {
    Bytes out;
    AppendEntry(out, ResItem{Id(0), Id(0), 0, {}});
    for (const ResItem &item : items) {
        AppendEntry(out, item);
    }
    return out.v;
}

// A BITMAPINFOHEADER.
inline Bytes DibHeader(std::int32_t width, std::int32_t height, std::uint16_t bits,
                       std::uint32_t coloursUsed = 0, std::uint32_t compression = 0) {
    Bytes b;
    b.U32(40).U32(static_cast<std::uint32_t>(width)).U32(static_cast<std::uint32_t>(height));
    b.U16(1).U16(bits).U32(compression).U32(0).U32(0).U32(0).U32(coloursUsed).U32(0);
    return b;
}

}  // namespace restest
