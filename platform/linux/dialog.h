// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Running a modal dialog from a parsed dialog template over Qt Widgets: what
// DialogBoxParamA does once it has found the template in the resources.
#pragma once

#include <QFont>
#include <vector>

#include "platform/resource_data.h"
#include "platform/winapi.h"

namespace qtui {

// Builds the dialog and its controls from `dialogTemplate` (pictures come from
// `resources`), calls `dialogProc` with WM_INITDIALOG and `initParam`, runs the
// dialog modally until EndDialog, destroys it and returns EndDialog's value;
// -1 when called off the GUI thread.
INT_PTR RunDialog(const res::DialogTemplate &dialogTemplate,
                  const std::vector<res::Entry> &resources, HWND owner, DLGPROC dialogProc,
                  LPARAM initParam);

// Dialog units to pixels for a font, as Windows maps them: the horizontal base
// is the average width of the letters A-Z a-z, the vertical base the font's
// height; x = dlu * baseX / 4 and y = dlu * baseY / 8, rounded.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont &font);

// The font a template names, with a font that exists here (and shows
// Cyrillic) in place of the Windows dialog fonts.
QFont DialogFont(const res::DialogTemplate &dialogTemplate);

}  // namespace qtui
