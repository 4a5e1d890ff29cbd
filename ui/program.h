// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The program from its entry to its exit: texts and class of the hidden owner
// window, the audio output started around the modal generator dialog.
#pragma once

#include "platform/winapi.h"

extern char mainTitle[100];
extern char mainClassName[100];

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState);
void RegisterMainClass(HINSTANCE instance);
int RunGenerator(HINSTANCE instance);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
