// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// What the Windows test programs share about the running generator dialog:
// its caption, its controls by their resource names, and UTF-8 output of the
// wide texts they read from it.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

#include "resources/resource.h"

namespace testdialog {

// Kept as wide text in the code: under a Russian locale wine garbles UTF-8
// command-line arguments.
inline const wchar_t *const kDialogCaption = L"Генератор";

// The controls a test names, by their resource names.
struct NamedControl {
    const char *name;
    int id;
};
#define TAVREK_CONTROL(id) {#id, id}
inline constexpr NamedControl kControls[] = {
    TAVREK_CONTROL(IDC_PICTURE),
    TAVREK_CONTROL(IDOK),
    TAVREK_CONTROL(IDC_FREQUENCY_PLUS_1000),
    TAVREK_CONTROL(IDC_FREQUENCY_PLUS_100),
    TAVREK_CONTROL(IDC_FREQUENCY_PLUS_10),
    TAVREK_CONTROL(IDC_FREQUENCY_PLUS_1),
    TAVREK_CONTROL(IDC_FREQUENCY_MINUS_1000),
    TAVREK_CONTROL(IDC_FREQUENCY_MINUS_100),
    TAVREK_CONTROL(IDC_FREQUENCY_MINUS_10),
    TAVREK_CONTROL(IDC_FREQUENCY_MINUS_1),
    TAVREK_CONTROL(IDC_AMPLITUDE_PLUS_10),
    TAVREK_CONTROL(IDC_AMPLITUDE_PLUS_1),
    TAVREK_CONTROL(IDC_AMPLITUDE_MINUS_10),
    TAVREK_CONTROL(IDC_AMPLITUDE_MINUS_1),
    TAVREK_CONTROL(IDC_SHAPE_SINE),
    TAVREK_CONTROL(IDC_SHAPE_SQUARE),
    TAVREK_CONTROL(IDC_SHAPE_RAMP),
    TAVREK_CONTROL(IDC_FREQUENCY),
    TAVREK_CONTROL(IDC_AMPLITUDE),
    TAVREK_CONTROL(IDC_STATUS),
};
#undef TAVREK_CONTROL

// The generator dialog found by what it holds rather than by its caption: a
// visible dialog window with the frequency field. So a caption that came out
// wrong can still be read and shown.
inline BOOL CALLBACK CheckGenerator(HWND window, LPARAM param) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window) ||
        GetDlgItem(window, IDC_FREQUENCY) == nullptr) {
        return TRUE;
    }
    *reinterpret_cast<HWND *>(param) = window;
    return FALSE;
}

inline HWND FindGeneratorByContent() {
    HWND found = nullptr;
    EnumWindows(CheckGenerator, reinterpret_cast<LPARAM>(&found));
    return found;
}

inline std::string Utf8(const std::wstring &text) {
    std::string out;
    if (!text.empty()) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

// One line on standard output, as bytes: the console's code page plays no part.
inline void PrintLine(const std::string &line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
}

}  // namespace testdialog
