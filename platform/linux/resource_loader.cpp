// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// LoadStringA, LoadIconA, LoadCursorA and FindResourceW with LoadResource,
// LockResource and SizeofResource on Linux, over the resources that
// the program embeds. There is one module, so the instance handle is not
// looked at: every lookup goes to the program's own resources. Like the
// program's start-up that calls them, they run on the user-interface thread.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/linux/icons.h"
#include "platform/resource_data.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace res {

const std::vector<Entry> &ProgramEntries() {
    static const std::vector<Entry> entries =
        ParseResFile(ProgramResources()).value_or(std::vector<Entry>{});
    return entries;
}

std::span<const IconImage> IconImages(HICON icon) {
    if (icon == nullptr) {
        return {};
    }
    return icon->images;
}

}  // namespace res

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (id > 0xFFFF) {
        return 0;
    }
    const auto text = res::FindString(res::ProgramEntries(), static_cast<std::uint16_t>(id));
    if (!text) {
        return 0;
    }
    // As UTF-8, the 8-bit texts of this layer, cut at a character's start.
    const std::string utf8 = Utf16ToUtf8(*text);
    const std::string_view bytes = Utf8Prefix(utf8, static_cast<std::size_t>(bufferMax) - 1);
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) {
        return nullptr;  // the program's icons are all numbered
    }
    const auto id = static_cast<std::uint16_t>(reinterpret_cast<UINT_PTR>(name));
    // Decoded once per group; the records stay put for the whole run.
    static std::map<std::uint16_t, HICON__> loaded;
    if (auto found = loaded.find(id); found != loaded.end()) {
        return &found->second;
    }
    const auto &entries = res::ProgramEntries();
    const res::Entry *group = res::FindEntry(entries, res::kTypeGroupIcon, id);
    if (group == nullptr) {
        return nullptr;
    }
    const auto members = res::ParseGroupIcon(group->data);
    if (!members) {
        return nullptr;
    }
    HICON__ record;
    record.groupId = id;
    for (const res::GroupIconImage &member : *members) {
        const res::Entry *image = res::FindEntry(entries, res::kTypeIcon, member.iconId);
        if (image == nullptr) {
            return nullptr;
        }
        auto decoded = res::DecodeIconImage(image->data);
        if (!decoded) {
            return nullptr;
        }
        record.images.push_back(std::move(*decoded));
    }
    return &loaded.emplace(id, std::move(record)).first->second;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // Only the platform's arrow is asked for; the Qt layer draws its default
    // cursor for it.
    static HICON__ arrow;
    if (instance != nullptr || name != IDC_ARROW) {
        return nullptr;
    }
    return &arrow;
}

// A found resource is its entry in the program's resources; loading and
// locking it give its data, which stays in place for the whole run.
HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
    if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
        return nullptr;  // the program's resources are all numbered
    }
    const auto id = static_cast<std::uint16_t>(reinterpret_cast<UINT_PTR>(name));
    const auto typeId = static_cast<std::uint16_t>(reinterpret_cast<UINT_PTR>(type));
    const res::Entry *entry = res::FindEntry(res::ProgramEntries(), typeId, id);
    return reinterpret_cast<HRSRC>(const_cast<res::Entry *>(entry));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        return nullptr;
    }
    const auto *entry = reinterpret_cast<const res::Entry *>(resource);
    return const_cast<std::uint8_t *>(entry->data.data());
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<const res::Entry *>(resource)->data.size());
}
