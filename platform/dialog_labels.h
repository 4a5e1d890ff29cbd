// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// What a screen reader is to call each control of a dialog template, and
// which group it belongs to, read from the template alone: a control belongs
// to the group box whose rectangle holds it (the innermost one, when group
// boxes nest). Both builds present a dialog through this one derivation: the
// dialog names its controls from it, and the Linux layer builds its
// accessibility tree from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resource_data.h"
#include "resources/dialog_classes.h"

namespace res {

// The template's own constants, spelt once for every reader of a template:
// the predefined control classes by ordinal (as the resource script writes
// them), and the style bits that tell the controls of one class apart. The
// names are not Windows' own, which the Windows build has as macros.
namespace tmpl {
constexpr std::uint16_t kButtonClass = CLASS_BUTTON;
constexpr std::uint16_t kEditClass = CLASS_EDIT;
constexpr std::uint16_t kStaticClass = CLASS_STATIC;

constexpr std::uint32_t kButtonTypeMask = 0x000F;  // BS_TYPEMASK
constexpr std::uint32_t kGroupBox = 0x0007;        // BS_GROUPBOX

constexpr std::uint32_t kEditCentre = 0x0001;    // ES_CENTER
constexpr std::uint32_t kEditRight = 0x0002;     // ES_RIGHT
constexpr std::uint32_t kEditReadOnly = 0x0800;  // ES_READONLY
constexpr std::uint32_t kEditNumber = 0x2000;    // ES_NUMBER

constexpr std::uint32_t kStaticTypeMask = 0x001F;    // SS_TYPEMASK
constexpr std::uint32_t kStaticCentre = 0x0001;      // SS_CENTER
constexpr std::uint32_t kStaticRight = 0x0002;       // SS_RIGHT
constexpr std::uint32_t kStaticLeftNoWrap = 0x000C;  // SS_LEFTNOWORDWRAP
constexpr std::uint32_t kStaticBitmap = 0x000E;      // SS_BITMAP
constexpr std::uint32_t kStaticNotify = 0x0100;      // SS_NOTIFY
}  // namespace tmpl

// What a template item is. None is no control at all (a dialog or another
// window, for the layers that keep windows of every sort).
enum class ControlKind { None, PushButton, GroupBox, Edit, Text, Picture, Other };

// The one reading of an item's class and style: the class by ordinal or by
// name (any case), a group box by its button type, a picture by any of the
// static types that draw no text (icons, rectangles, frames, bitmaps, etched
// lines). Never None.
ControlKind KindOf(const DialogItem &item);

struct ControlLabel {
    std::int32_t id = 0;
    ControlKind kind = ControlKind::Other;  // KindOf the item
    // What the control is called: its own text (without mnemonic marks), or
    // the title of its group box when its text is no name (an edit field's
    // text is its content) or it has none. Empty when it has neither.
    std::u16string name;
    bool nameFromGroup = false;
    // The innermost group box whose rectangle holds the control: its index in
    // the template's items, or -1.
    int group = -1;
    // For a control that keeps its own name inside a group box: the group's
    // title, which tells it apart from a control of the same name elsewhere.
    std::u16string description;
    // A picture without a name that takes no input: decoration, nothing for a
    // screen reader to present.
    bool decoration = false;
};

// One label per item of the template, in the template's order.
std::vector<ControlLabel> LabelControls(const DialogTemplate &dialog);

// A text as a screen reader reads it: each single "&" (a mnemonic mark) left
// out, "&&" read as one "&".
std::u16string WithoutMnemonics(const std::u16string &text);

}  // namespace res
