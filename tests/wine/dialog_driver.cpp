// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Drives the running generator dialog from another process, for the tests that
// run the Windows program under wine: finds the dialog by its caption, reads
// and sets control texts, clicks buttons, closes the dialog, reads and
// dismisses a message box, and posts the dialog's status message as any other
// program could. One subcommand per run, chosen by ASCII arguments; a control
// is named by its resource name (IDC_FREQUENCY) or number. `credits` prints
// the program's credits line, which the status line shows at the start.
// Every text it prints is UTF-8; a click or close prints the Unix time at
// which it was posted, and `wait-status-change` the new status line and the
// Unix time it was first seen. Exit code 0 on success, 1 when the window or control
// was not found in time, 2 on a usage error, 3 when the layout check finds
// the dialog's geometry wrong.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/wine/dialog_controls.h"
#include "ui/credits.h"

namespace {

using testdialog::FindGeneratorByContent;
using testdialog::kControls;
using testdialog::kDialogCaption;
using testdialog::NamedControl;
using testdialog::PrintLine;
using testdialog::Utf8;

constexpr int kBoxTextId = 0xFFFF;  // the static that holds a message box's text
constexpr UINT kMessageTimeoutMs = 3000;
constexpr DWORD kPollMs = 50;
constexpr DWORD kStatusPollMs = 100;

void PrintUtf8(const std::wstring &text) {
    PrintLine(Utf8(text));
}

// The wall clock, as Unix seconds, when a click was posted: the tests match
// it against the recording, since the start of this program takes a varying
// time under load.
void PrintPostTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const unsigned long long unixMicros = ticks / 10 - 11644473600ULL * 1000000ULL;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", unixMicros / 1000000ULL,
                  unixMicros % 1000000ULL);
    PrintUtf8(std::wstring(text, text + std::strlen(text)));
}

void Fail(const char *what) {
    std::fprintf(stderr, "dialog_driver: %s\n", what);
    std::fflush(stderr);
}

// The dialog once it is visible and its controls exist, or null.
HWND FindDialog() {
    HWND dialog = FindWindowW(nullptr, kDialogCaption);
    if (dialog == nullptr || !IsWindowVisible(dialog) ||
        GetDlgItem(dialog, IDC_FREQUENCY) == nullptr) {
        return nullptr;
    }
    return dialog;
}

HWND WaitDialog(DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += kPollMs) {
        HWND dialog = FindDialog();
        if (dialog != nullptr || waited >= timeoutMs) {
            return dialog;
        }
        Sleep(kPollMs);
    }
}

// A window's text read through the message itself: GetWindowTextW does not
// ask another process's controls for their text.
bool ReadText(HWND window, std::wstring &text) {
    wchar_t buffer[512] = {};
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied) == 0) {
        return false;
    }
    text.assign(buffer, copied < 512 ? copied : 511);
    return true;
}

// What another program can do to the dialog: post the status message number
// (WM_APP + 1) with parameters of its choosing, a bogus pointer and the
// address of the program's own image. Prints the image base it used.
int PostForeignStatus(HWND dialog) {
    auto imageBase = static_cast<LPARAM>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    if (imageBase == 0) {
        imageBase = static_cast<LPARAM>(0x140000000LL);  // the x86_64 link default
    }
    const LPARAM params[] = {0x1, static_cast<LPARAM>(0xDEADBEEF), imageBase};
    for (LPARAM lParam : params) {
        if (!PostMessageW(dialog, WM_APP + 1, 0, lParam)) {
            Fail("message not posted");
            return 1;
        }
    }
    char text[40];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(imageBase));
    PrintUtf8(std::wstring(text, text + std::strlen(text)));
    return 0;
}

struct BoxSearch {
    HWND box = nullptr;
};

BOOL CALLBACK CheckBox(HWND window, LPARAM param) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (GetDlgItem(window, kBoxTextId) == nullptr) {
        return TRUE;
    }
    reinterpret_cast<BoxSearch *>(param)->box = window;
    return FALSE;
}

HWND FindBox() {
    BoxSearch search;
    EnumWindows(CheckBox, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

bool ParseNumber(const char *text, long &value) {
    char *end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0';
}

std::wstring Widen(const char *text) {
    std::wstring wide;
    for (const char *c = text; *c != '\0'; ++c) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    return wide;
}

int Usage() {
    Fail(
        "usage: dialog_driver wait-dialog [seconds] | has-dialog | wait-gone [seconds] | "
        "read ID | controls | status | wait-status-change [seconds] | rect | click ID | settext ID "
        "TEXT | "
        "close | close-wm | "
        "credits | "
        "wait-box [seconds] | read-box [seconds] | box-caption | has-box | "
        "caption | post-foreign-status | "
        "layout [BASE-DPI BASE-WIDTH BASE-HEIGHT BASE-UNIT-X BASE-UNIT-Y]");
    return 2;
}

DWORD TimeoutArg(int argc, char **argv, int index, DWORD fallbackSeconds) {
    long seconds = 0;
    if (argc > index && ParseNumber(argv[index], seconds) && seconds >= 0) {
        return static_cast<DWORD>(seconds) * 1000;
    }
    return fallbackSeconds * 1000;
}

// A control by its resource name or its number; null when neither.
HWND ControlArg(HWND dialog, const char *idText) {
    for (const NamedControl &control : kControls) {
        if (std::strcmp(idText, control.name) == 0) {
            return GetDlgItem(dialog, control.id);
        }
    }
    long id = 0;
    if (!ParseNumber(idText, id)) {
        return nullptr;
    }
    return GetDlgItem(dialog, static_cast<int>(id));
}

// Prints a window's text; fails with `missing` when there is no window or it
// does not answer.
int PrintText(HWND window, const char *missing) {
    std::wstring text;
    if (window == nullptr || !ReadText(window, text)) {
        Fail(missing);
        return 1;
    }
    PrintUtf8(text);
    return 0;
}

int PrintYesNo(bool yes) {
    PrintUtf8(yes ? L"yes" : L"no");
    return 0;
}

// Waits in this one process until the status line shows something other than
// the credits line, then prints the new text and the Unix time it was first
// seen. A reader started every half second would be a wine process start
// each time (tenths of a second of CPU at the sound path's priority) beside
// the very tone the suite is judging. Exit 1 when the line has not changed in
// time or the dialog has gone.
int WaitStatusChange(HWND dialog, DWORD timeoutMs) {
    HWND status = GetDlgItem(dialog, IDC_STATUS);
    for (DWORD waited = 0;; waited += kStatusPollMs) {
        std::wstring text;
        if (status == nullptr || !ReadText(status, text)) {
            Fail("no status line");
            return 1;
        }
        if (Utf8(text) != kCreditsLine) {
            PrintUtf8(text);
            PrintPostTime();
            return 0;
        }
        if (waited >= timeoutMs) {
            Fail("the status line still shows the credits");
            return 1;
        }
        Sleep(kStatusPollMs);
    }
}

int ReadControl(HWND dialog, const char *idText) {
    return PrintText(ControlArg(dialog, idText), "control not found or not answering");
}

// Every child window of the dialog in its order, one line each: the id as a
// number, its resource name (or the number again for an id of no name, such
// as the group boxes' IDC_STATIC), the window class and the text, separated
// by tabs. So a test sees what the running program made of the template, in
// whatever build it is.
int ListControls(HWND dialog) {
    int count = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(child);
        std::string name = std::to_string(id);
        for (const NamedControl &control : kControls) {
            if (control.id == id) {
                name = control.name;
            }
        }
        wchar_t className[64] = {};
        GetClassNameW(child, className, 64);
        std::wstring text;
        if (!ReadText(child, text)) {
            Fail("a control does not answer");
            return 1;
        }
        PrintLine(std::to_string(id) + "\t" + name + "\t" + Utf8(className) + "\t" + Utf8(text));
        ++count;
    }
    return count > 0 ? 0 : 1;
}

// Waits until a message box is up and its text can be read, then prints the
// text (and with pressOk clicks its OK). A box is visible, its static made,
// before its thread has come to the box's message loop and answers another
// process: under the emulator that once took seconds, the one read timed out
// and the suite saw no text at all. So a read that gets no answer is tried
// again, up to the same deadline as the box itself.
int WaitBox(DWORD timeoutMs, bool pressOk) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    HWND box = nullptr;
    std::wstring text;
    for (;;) {
        box = FindBox();
        if (box != nullptr && ReadText(GetDlgItem(box, kBoxTextId), text)) {
            break;
        }
        if (GetTickCount64() >= deadline) {
            Fail(box == nullptr ? "no message box" : "the message box does not answer");
            return 1;
        }
        Sleep(kPollMs);
    }
    PrintUtf8(text);
    if (!pressOk) {
        return 0;
    }
    HWND ok = GetDlgItem(box, IDOK);
    if (ok != nullptr) {
        PostMessageW(ok, BM_CLICK, 0, 0);
    } else {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    return 0;
}

// The dialog's template size and font, as the resource script has them: the
// layout check predicts the client area from them.
constexpr int kTemplateWidthDlu = 178;
constexpr int kTemplateHeightDlu = 183;
constexpr int kTemplateFontPoints = 8;
const wchar_t *const kTemplateFont = L"MS Sans Serif";

// Dialog base units of the template's font at a DPI, as the dialog manager
// computes them: the average width of the 52 Latin letters, rounded, and the
// font's cell height, both in whole pixels.
SIZE BaseUnits(int dpi) {
    HDC screen = GetDC(nullptr);
    HFONT font = CreateFontW(-MulDiv(kTemplateFontPoints, dpi, 72), 0, 0, 0, FW_DONTCARE, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             PROOF_QUALITY, FF_DONTCARE, kTemplateFont);
    HGDIOBJ old = SelectObject(screen, font);
    const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{};
    GetTextExtentPoint32W(screen, letters, 52, &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    return SIZE{(extent.cx / 26 + 1) / 2, metrics.tmHeight};
}

void PrintLine(const char *text) {
    PrintUtf8(std::wstring(text, text + std::strlen(text)));
}

// The layout check: prints the DPI, the dialog's base units, its window and
// client rectangles and every control's rectangle in client coordinates, and
// checks that
//   - the client area is the template's size in the dialog units of the
//     template's font at this DPI, pixel for pixel;
//   - every control lies wholly inside the client area;
//   - given the DPI, client size and base units of another run, the client
//     area has grown in proportion to the DPI, within the rounding of the
//     base units and of the sides in pixels.
// The process is per-monitor DPI aware for this, so that it reads the
// dialog's real pixels rather than coordinates scaled to 96 DPI.
int Layout(HWND dialog, int argc, char **argv) {
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const int dpi = static_cast<int>(GetDpiForWindow(dialog));
    const SIZE units = BaseUnits(dpi);
    RECT window{};
    RECT client{};
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    char line[160];
    std::snprintf(line, sizeof line, "dpi %d", dpi);
    PrintLine(line);
    std::snprintf(line, sizeof line, "base-units %ld %ld", units.cx, units.cy);
    PrintLine(line);
    std::snprintf(line, sizeof line, "window %ldx%ld+%ld+%ld", window.right - window.left,
                  window.bottom - window.top, window.left, window.top);
    PrintLine(line);
    std::snprintf(line, sizeof line, "client %ld %ld", client.right, client.bottom);
    PrintLine(line);

    bool good = true;
    const long wantWidth = MulDiv(kTemplateWidthDlu, units.cx, 4);
    const long wantHeight = MulDiv(kTemplateHeightDlu, units.cy, 8);
    if (client.right != wantWidth || client.bottom != wantHeight) {
        std::snprintf(line, sizeof line,
                      "dialog_driver: client %ldx%ld, the template gives %ldx%ld", client.right,
                      client.bottom, wantWidth, wantHeight);
        Fail(line);
        good = false;
    }
    int controls = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&rect), 2);
        const int id = GetDlgCtrlID(child);
        std::snprintf(line, sizeof line, "control %d %ld %ld %ld %ld", id, rect.left, rect.top,
                      rect.right, rect.bottom);
        PrintLine(line);
        ++controls;
        if (rect.left < 0 || rect.top < 0 || rect.right > client.right ||
            rect.bottom > client.bottom || rect.right <= rect.left || rect.bottom <= rect.top) {
            std::snprintf(line, sizeof line,
                          "dialog_driver: control %d (%ld,%ld)-(%ld,%ld) "
                          "is not inside the client area %ldx%ld",
                          id, rect.left, rect.top, rect.right, rect.bottom, client.right,
                          client.bottom);
            Fail(line);
            good = false;
        }
    }
    if (controls == 0) {
        Fail("no controls");
        good = false;
    }
    if (argc == 7) {
        long base[5] = {};  // DPI, client width and height, base units x and y
        for (int i = 0; i < 5; ++i) {
            if (!ParseNumber(argv[2 + i], base[i]) || base[i] <= 0) {
                return Usage();
            }
        }
        const double scale = static_cast<double>(dpi) / static_cast<double>(base[0]);
        // Each side is a template length times one base unit, rounded to a
        // whole pixel. A base unit is a whole number of pixels too: at either
        // DPI it may lie up to half a pixel off the exactly scaled font
        // metric. Those four half pixels, relative to what they round, are
        // the allowance.
        const double widthSlack =
            0.5 / units.cx + 0.5 / base[3] + 0.5 / client.right + 0.5 / base[1];
        const double heightSlack =
            0.5 / units.cy + 0.5 / base[4] + 0.5 / client.bottom + 0.5 / base[2];
        const double widthRatio = static_cast<double>(client.right) / base[1] / scale;
        const double heightRatio = static_cast<double>(client.bottom) / base[2] / scale;
        std::snprintf(line, sizeof line,
                      "growth width %.4f height %.4f of %.4f (allowed off by %.4f, %.4f)",
                      widthRatio * scale, heightRatio * scale, scale, widthSlack * scale,
                      heightSlack * scale);
        PrintLine(line);
        if (widthRatio < 1.0 - widthSlack || widthRatio > 1.0 + widthSlack ||
            heightRatio < 1.0 - heightSlack || heightRatio > 1.0 + heightSlack) {
            Fail("the dialog did not grow with the DPI");
            good = false;
        }
    }
    return good ? 0 : 3;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];

    if (command == "credits" && argc == 2) {
        PrintLine(kCreditsLine);
        return 0;
    }

    if (command == "wait-dialog") {
        if (WaitDialog(TimeoutArg(argc, argv, 2, 20)) == nullptr) {
            Fail("dialog did not appear");
            return 1;
        }
        return 0;
    }
    if (command == "has-dialog") {
        return PrintYesNo(FindWindowW(nullptr, kDialogCaption) != nullptr);
    }
    if (command == "wait-gone") {
        DWORD timeoutMs = TimeoutArg(argc, argv, 2, 10);
        for (DWORD waited = 0; FindWindowW(nullptr, kDialogCaption) != nullptr; waited += kPollMs) {
            if (waited >= timeoutMs) {
                Fail("dialog still there");
                return 1;
            }
            Sleep(kPollMs);
        }
        return 0;
    }
    if (command == "wait-box") {
        return WaitBox(TimeoutArg(argc, argv, 2, 20), true);
    }
    if (command == "read-box") {
        return WaitBox(TimeoutArg(argc, argv, 2, 20), false);
    }
    if (command == "box-caption") {
        return PrintText(FindBox(), "no message box");
    }
    if (command == "caption") {
        return PrintText(FindGeneratorByContent(), "no generator dialog");
    }
    if (command == "post-foreign-status") {
        HWND generator = FindGeneratorByContent();
        if (generator == nullptr) {
            Fail("no generator dialog");
            return 1;
        }
        return PostForeignStatus(generator);
    }
    if (command == "has-box") {
        return PrintYesNo(FindBox() != nullptr);
    }

    HWND dialog = FindDialog();
    if (dialog == nullptr) {
        // A caption that came out wrong: still the program's dialog.
        dialog = FindGeneratorByContent();
    }
    if (dialog == nullptr) {
        Fail("dialog not found");
        return 1;
    }
    if (command == "read" && argc == 3) {
        return ReadControl(dialog, argv[2]);
    }
    if (command == "controls" && argc == 2) {
        return ListControls(dialog);
    }
    if (command == "status" && argc == 2) {
        return ReadControl(dialog, "IDC_STATUS");
    }
    if (command == "wait-status-change") {
        return WaitStatusChange(dialog, TimeoutArg(argc, argv, 2, 45));
    }
    if (command == "click" && argc == 3) {
        HWND button = ControlArg(dialog, argv[2]);
        if (button == nullptr || !PostMessageW(button, BM_CLICK, 0, 0)) {
            Fail("button not found");
            return 1;
        }
        PrintPostTime();
        return 0;
    }
    if (command == "settext" && argc == 4) {
        HWND control = ControlArg(dialog, argv[2]);
        const std::wstring text = Widen(argv[3]);
        DWORD_PTR result = 0;
        if (control == nullptr ||
            SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result) == 0) {
            Fail("control not found or not answering");
            return 1;
        }
        return 0;
    }
    if (command == "rect" && argc == 2) {
        // The dialog's outer rectangle in screen (or wine desktop) pixels:
        // "WIDTHxHEIGHT+LEFT+TOP", as an image crop takes it.
        RECT rect{};
        GetWindowRect(dialog, &rect);
        PrintUtf8(std::to_wstring(rect.right - rect.left) + L"x" +
                  std::to_wstring(rect.bottom - rect.top) + L"+" + std::to_wstring(rect.left) +
                  L"+" + std::to_wstring(rect.top));
        return 0;
    }
    if (command == "layout" && (argc == 2 || argc == 7)) {
        return Layout(dialog, argc, argv);
    }
    if ((command == "close" || command == "close-wm") && argc == 2) {
        const bool posted = command == "close" ? PostMessageW(dialog, WM_COMMAND,
                                                              MAKEWPARAM(IDCANCEL, BN_CLICKED), 0)
                                               : PostMessageW(dialog, WM_CLOSE, 0, 0);
        if (!posted) {
            Fail("close not posted");
            return 1;
        }
        PrintPostTime();
        return 0;
    }
    return Usage();
}
