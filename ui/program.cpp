// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Program start-up: loads the owner window's title and class name, registers
// the class, creates the hidden owner, plays the tone while the generator
// dialog runs, and tears the audio output down. The exit code is always 0.
#include "ui/program.h"

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "resources/resource.h"
#include "ui/generator_dialog.h"

char mainTitle[100];
char mainClassName[100];

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The refill timer asks the program's own thread to replace a lost
    // device; the parameters carry nothing.
    if (message == WM_AUDIO_REOPEN) {
        ReopenAudioOutput();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterMainClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = mainClassName;
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN_SMALL));
    RegisterClassExA(&windowClass);
}

int RunGenerator(HINSTANCE instance) {
    // The owner is never shown; when it cannot be made the dialog runs unowned.
    HWND owner = CreateWindowExA(0, mainClassName, mainTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                 CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    // Where a lost device's replacement is asked for; unowned, it never is.
    audioOutput.ownerWindow = owner;
    if (!OpenAudioOutput()) {
        return 0;
    }
    BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
    PrefillLoopBuffer();
    // Set before the timer exists, so the timer's thread sees it.
    loopTarget.setStatusText = PostStatusText;
    if (!StartPlayback()) {
        return 0;
    }
    // The wide operation: the template's UTF-16 texts reach the controls
    // without passing through the system's 8-bit code page.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_GENERATOR), owner, GeneratorDlgProc, 0);
    CloseAudioOutput();
    return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    LoadStringA(instance, IDS_MAIN_TITLE, mainTitle, sizeof mainTitle);
    LoadStringA(instance, IDS_MAIN_CLASS, mainClassName, sizeof mainClassName);
    RegisterMainClass(instance);
    RunGenerator(instance);
    return 0;
}
