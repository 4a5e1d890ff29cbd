// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The windows of the Qt user-interface layer: every HWND the program sees is an
// opaque number from this table, never a widget pointer, so that a handle that
// outlives its window only ever finds nothing. The table lives on the GUI
// thread and is touched from there alone.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/dialog_labels.h"
#include "platform/winapi.h"

namespace qtui {

// Window style bits read from dialog templates, spelt as Windows spells them;
// the controls' own class and style bits are res::tmpl's.
namespace style {
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_CENTER = 0x0800;
}  // namespace style

enum class WindowKind { Dialog, Control, Window };

// What a control is, for reading and writing its text: the template's own
// reading of it (res::KindOf).
using res::ControlKind;

struct WindowRecord {
    WindowKind kind = WindowKind::Window;
    ControlKind control = ControlKind::None;
    QPointer<QWidget> widget;
    HWND parent = nullptr;  // a control's dialog; a pop-up dialog's owner
    int id = 0;             // a control's id
    std::string text;       // the text of a control that does not show one (a picture)

    // Dialogs.
    DLGPROC dialogProc = nullptr;
    std::vector<HWND> children;  // in template order
    bool ended = false;
    INT_PTR result = 0;
    int depth = 0;  // calls of the dialog procedure in progress

    // Windows made by CreateWindowExA.
    WNDPROC windowProc = nullptr;
};

// True on the thread that runs the QApplication; false when there is none.
bool OnGuiThread();

// Registers a window and gives it a new handle; handles are never reused.
HWND AddWindow(WindowRecord record);
// The record of a live window, or null. The reference stays valid until the
// window is removed.
WindowRecord *FindWindow(HWND window);
void RemoveWindow(HWND window);
// The widget of a live window, or null (for tests and the other operations).
QWidget *WidgetOf(HWND window);

// Deletes every window still in the table (the hidden owner windows, which
// Windows keeps until the process ends). Call before the QApplication goes.
void DestroyAllWindows();

// Calls a dialog's procedure on the GUI thread and, once the outermost call has
// returned after EndDialog, ends the dialog's modal loop. Returns 0 for a dead
// handle or a dialog without a procedure.
INT_PTR DeliverToDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace qtui
