// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Fuzz target of the .res reader: the input is parsed as a whole .res file,
// every entry found is handed to every decoder, and the raw input is also
// handed to each decoder directly. The sanitizers catch any read outside the
// data; the checks below catch results that contradict their own sizes, and
// control labels whose groups lie outside the template or run in a circle.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dialog_labels.h"
#include "platform/resource_data.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void DecodeAll(std::span<const std::uint8_t> data) {
    if (const auto dialog = res::ParseDialogTemplateEx(data)) {
        for (const res::DialogItem &item : dialog->items) {
            Check(item.creationData.size() <= data.size());
        }
        // One label per control; its group is another control of the
        // template, and the chain of groups ends (no two hold each other).
        const auto labels = res::LabelControls(*dialog);
        Check(labels.size() == dialog->items.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            int group = labels[i].group;
            for (std::size_t steps = 0; group >= 0; ++steps) {
                Check(group < static_cast<int>(labels.size()) && group != static_cast<int>(i) &&
                      steps < labels.size());
                group = labels[static_cast<std::size_t>(group)].group;
            }
        }
    }
    if (const auto bitmap = res::DecodeBitmap(data)) {
        Check(bitmap->width > 0 && bitmap->height > 0);
        Check(bitmap->rgb.size() == static_cast<std::size_t>(bitmap->width) *
                                        static_cast<std::size_t>(bitmap->height) * 3);
    }
    if (const auto group = res::ParseGroupIcon(data)) {
        Check(!group->empty() && 6 + group->size() * 14 <= data.size());
    }
    if (const auto icon = res::DecodeIconImage(data)) {
        Check(icon->width > 0 && icon->height > 0);
        Check(icon->rgba.size() ==
              static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    const std::span<const std::uint8_t> data(bytes, size);
    if (const auto entries = res::ParseResFile(data)) {
        for (const res::Entry &entry : *entries) {
            // Every entry's data lies inside the file.
            Check(entry.data.empty() || (entry.data.data() >= bytes &&
                                         entry.data.data() + entry.data.size() <= bytes + size));
            DecodeAll(entry.data);
        }
        for (std::uint32_t id : {0u, 1u, 103u, 109u, 0xFFFFu}) {
            (void)res::FindString(*entries, static_cast<std::uint16_t>(id));
        }
    }
    DecodeAll(data);
    return 0;
}
