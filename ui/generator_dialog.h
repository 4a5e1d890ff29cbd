// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The generator dialog: step and shape buttons, the two fields that hold the
// settings, and the status line, which shows the text (the device name) that
// the refill tick hands over.
#pragma once

#include <atomic>

#include "platform/winapi.h"
#include "ui/credits.h"

// The status line control and its dialog, recorded at the dialog's
// initialisation. The refill timer's thread reads only the dialog, to post
// WM_STATUS_TEXT to it; the line is written on the user-interface thread, and
// the tests' checks read it from theirs.
extern std::atomic<HWND> statusLine;
extern std::atomic<HWND> statusDialog;

// The text that the status line is to show, left by the refill tick; null
// until the tick first asks for one. The text must outlive the dialog.
extern std::atomic<const char *> statusText;

// Posted to the dialog without parameters: the dialog sets the status line to
// statusText on the user-interface thread. Another process can post the same
// number, so the message carries nothing that the dialog would trust.
constexpr UINT WM_STATUS_TEXT = WM_APP + 1;

INT_PTR CALLBACK GeneratorDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The status text operation of the refill tick: leaves the text in statusText
// and tells the user-interface thread without waiting for it. Does nothing
// before the dialog exists; after it has ended, the post finds no window and
// has no effect.
void PostStatusText(const char *text);
