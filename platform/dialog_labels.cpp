// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Names and groups of a dialog template's controls, for screen readers. Only
// the template is read: classes and styles say what each control is, the
// rectangles which group box holds it.
#include "platform/dialog_labels.h"

#include <cstddef>
#include <cstdint>

namespace res {

namespace {

using namespace tmpl;

bool NamedClass(const NameOrId &windowClass, std::u16string_view name) {
    if (windowClass.isId || windowClass.name.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = windowClass.name[i];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (c != name[i]) {
            return false;
        }
    }
    return true;
}

bool IsClass(const NameOrId &windowClass, std::uint16_t ordinal, std::u16string_view name) {
    return windowClass.isId ? windowClass.id == ordinal : NamedClass(windowClass, name);
}

// Rectangles in dialog units, wide enough that no sum overflows.
struct Rect {
    std::int32_t left, top, right, bottom;
};

Rect RectOf(const DialogItem &item) {
    return Rect{item.x, item.y, item.x + item.cx, item.y + item.cy};
}

bool Holds(const Rect &outer, const Rect &inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::int64_t Area(const DialogItem &item) {
    return static_cast<std::int64_t>(item.cx) * static_cast<std::int64_t>(item.cy);
}

// The innermost group box that holds item `index`: the smallest by area, the
// first in the template among equals. A group box only counts as held by a
// larger one, so that no two group boxes hold each other.
int GroupOf(const DialogTemplate &dialog, const std::vector<ControlKind> &kinds,
            std::size_t index) {
    const DialogItem &item = dialog.items[index];
    const Rect rect = RectOf(item);
    int found = -1;
    for (std::size_t g = 0; g < dialog.items.size(); ++g) {
        const DialogItem &box = dialog.items[g];
        if (g == index || kinds[g] != ControlKind::GroupBox || !Holds(RectOf(box), rect)) {
            continue;
        }
        if (kinds[index] == ControlKind::GroupBox && Area(box) <= Area(item)) {
            continue;
        }
        if (found < 0 || Area(box) < Area(dialog.items[static_cast<std::size_t>(found)])) {
            found = static_cast<int>(g);
        }
    }
    return found;
}

std::u16string OwnText(const DialogItem &item) {
    return item.text.isId ? std::u16string() : WithoutMnemonics(item.text.name);
}

}  // namespace

ControlKind KindOf(const DialogItem &item) {
    if (IsClass(item.windowClass, kButtonClass, u"BUTTON")) {
        return (item.style & kButtonTypeMask) == kGroupBox ? ControlKind::GroupBox
                                                           : ControlKind::PushButton;
    }
    if (IsClass(item.windowClass, kEditClass, u"EDIT")) {
        return ControlKind::Edit;
    }
    if (IsClass(item.windowClass, kStaticClass, u"STATIC")) {
        switch (item.style & kStaticTypeMask) {
        case 0x03:  // SS_ICON
        case 0x04:  // SS_BLACKRECT, SS_GRAYRECT, SS_WHITERECT
        case 0x05:
        case 0x06:
        case 0x07:  // SS_BLACKFRAME, SS_GRAYFRAME, SS_WHITEFRAME
        case 0x08:
        case 0x09:
        case kStaticBitmap:
        case 0x0F:  // SS_ENHMETAFILE
        case 0x10:  // SS_ETCHEDHORZ, SS_ETCHEDVERT, SS_ETCHEDFRAME
        case 0x11:
        case 0x12:
            return ControlKind::Picture;
        default:
            return ControlKind::Text;
        }
    }
    return ControlKind::Other;
}

std::u16string WithoutMnemonics(const std::u16string &text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<ControlLabel> LabelControls(const DialogTemplate &dialog) {
    std::vector<ControlKind> kinds;
    kinds.reserve(dialog.items.size());
    for (const DialogItem &item : dialog.items) {
        kinds.push_back(KindOf(item));
    }

    std::vector<ControlLabel> labels(dialog.items.size());
    for (std::size_t i = 0; i < dialog.items.size(); ++i) {
        const DialogItem &item = dialog.items[i];
        ControlLabel &label = labels[i];
        label.id = item.id;
        label.kind = kinds[i];
        label.group = GroupOf(dialog, kinds, i);
        const std::u16string groupTitle =
            label.group >= 0 ? OwnText(dialog.items[static_cast<std::size_t>(label.group)])
                             : std::u16string();

        // An edit field's text is what the user typed, and a picture's names
        // its image: neither is what the control is called.
        const bool textIsName = kinds[i] != ControlKind::Edit && kinds[i] != ControlKind::Picture;
        label.name = textIsName ? OwnText(item) : std::u16string();
        label.decoration = kinds[i] == ControlKind::Picture && (item.style & kStaticNotify) == 0;
        if (label.decoration) {
            continue;
        }
        if (label.name.empty()) {
            label.name = groupTitle;
            label.nameFromGroup = !groupTitle.empty();
        } else {
            label.description = groupTitle;
        }
    }
    return labels;
}

}  // namespace res
