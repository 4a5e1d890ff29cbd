// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Fake of the user-interface operations for unit tests: a dialog whose
// controls are plain texts keyed by id, with the field change notifications
// delivered synchronously, as the platform does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/winapi.h"

namespace fake {

struct UserState {
    std::map<int, std::string> texts;         // control id -> 8-bit text (…A operations)
    std::map<int, std::u16string> wideTexts;  // control id -> UTF-16 text (…W operations)
    DLGPROC dialogProc = nullptr;             // receives EN_CHANGE of the fields when set
    bool notifyChanges = true;
    bool dialogEnded = false;
    INT_PTR endResult = 0;
    int nestedDepth = 0;     // current nesting of notifications
    int maxNestedDepth = 0;  // deepest nesting seen
    // DialogBoxParamW: commands to deliver after WM_INITDIALOG; -1 if the
    // dialog "cannot be created".
    std::vector<WORD> scriptedCommands;
    bool dialogCreationFails = false;
    std::function<void()> whileRunning;  // runs between WM_INITDIALOG and the commands
    bool windowCreationFails = false;
    HWND lastOwner = nullptr;
    std::vector<std::pair<HWND, LPARAM>> posted;  // PostMessageA(WM_APP+...) calls
    std::map<UINT, std::string> strings;          // LoadStringA
    // FindResourceW: the dialog templates (RT_DIALOG) by id.
    std::map<WORD, std::vector<std::uint8_t>> dialogTemplates;
    // The accessibility annotation: what CoInitializeEx, CoCreateInstance and
    // each SetHwndPropStr return, and the service's outstanding references.
    HRESULT coInitializeResult = S_OK;
    HRESULT createServiceResult = S_OK;
    HRESULT annotateResult = S_OK;
    int serviceReferences = 0;
};

UserState &User();
void ResetUser();

// The fake's handles: the dialog, and one per control id.
HWND DialogHandle();
HWND ControlHandle(int id);
int ControlId(HWND control);  // -1 when not a control handle

}  // namespace fake
