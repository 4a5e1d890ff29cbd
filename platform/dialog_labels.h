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

namespace res {

struct ControlLabel {
    std::int32_t id = 0;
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
