// Drives the running generator dialog from another process, for the tests that
// run the Windows program under wine: finds the dialog by its caption, reads
// and sets control texts, clicks buttons, closes the dialog, reads and
// dismisses a message box, and posts the dialog's status message as any other
// program could. One subcommand per run, chosen by ASCII arguments;
// every text it prints is UTF-8; a click or close prints the Unix time at
// which it was posted. Exit code 0 on success, 1 when the window or control
// was not found in time, 2 on a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Kept as wide text in the code: under a Russian locale wine garbles UTF-8
// command-line arguments.
const wchar_t *const kDialogCaption = L"Генератор";
constexpr int kBoxTextId = 0xFFFF;  // the static that holds a message box's text
constexpr UINT kMessageTimeoutMs = 3000;
constexpr DWORD kPollMs = 50;

void PrintUtf8(const std::wstring &text) {
    std::string out;
    if (!text.empty()) {
        int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    out += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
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
    if (dialog == nullptr || !IsWindowVisible(dialog) || GetDlgItem(dialog, 1016) == nullptr) {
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

// The generator dialog found by what it holds rather than by its caption: a
// visible dialog window with the frequency field. So a caption that came out
// wrong can still be read and shown.
BOOL CALLBACK CheckGenerator(HWND window, LPARAM param) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window) ||
        GetDlgItem(window, 1016) == nullptr) {
        return TRUE;
    }
    *reinterpret_cast<HWND *>(param) = window;
    return FALSE;
}

HWND FindGeneratorByContent() {
    HWND found = nullptr;
    EnumWindows(CheckGenerator, reinterpret_cast<LPARAM>(&found));
    return found;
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
        "read ID | status | rect | click ID | settext ID TEXT | close | close-wm | "
        "wait-box [seconds] | read-box [seconds] | box-caption | has-box | "
        "caption | post-foreign-status");
    return 2;
}

DWORD TimeoutArg(int argc, char **argv, int index, DWORD fallbackSeconds) {
    long seconds = 0;
    if (argc > index && ParseNumber(argv[index], seconds) && seconds >= 0) {
        return static_cast<DWORD>(seconds) * 1000;
    }
    return fallbackSeconds * 1000;
}

HWND ControlArg(HWND dialog, const char *idText) {
    long id = 0;
    if (!ParseNumber(idText, id)) {
        return nullptr;
    }
    return GetDlgItem(dialog, static_cast<int>(id));
}

int ReadControl(HWND dialog, const char *idText) {
    HWND control = ControlArg(dialog, idText);
    std::wstring text;
    if (control == nullptr || !ReadText(control, text)) {
        Fail("control not found or not answering");
        return 1;
    }
    PrintUtf8(text);
    return 0;
}

int WaitBox(DWORD timeoutMs, bool pressOk) {
    HWND box = nullptr;
    for (DWORD waited = 0;; waited += kPollMs) {
        box = FindBox();
        if (box != nullptr || waited >= timeoutMs) {
            break;
        }
        Sleep(kPollMs);
    }
    std::wstring text;
    if (box == nullptr || !ReadText(GetDlgItem(box, kBoxTextId), text)) {
        Fail("no message box");
        return 1;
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];

    if (command == "wait-dialog") {
        if (WaitDialog(TimeoutArg(argc, argv, 2, 20)) == nullptr) {
            Fail("dialog did not appear");
            return 1;
        }
        return 0;
    }
    if (command == "has-dialog") {
        PrintUtf8(FindWindowW(nullptr, kDialogCaption) != nullptr ? L"yes" : L"no");
        return 0;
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
        HWND box = FindBox();
        std::wstring caption;
        if (box == nullptr || !ReadText(box, caption)) {
            Fail("no message box");
            return 1;
        }
        PrintUtf8(caption);
        return 0;
    }
    if (command == "caption") {
        HWND generator = FindGeneratorByContent();
        std::wstring caption;
        if (generator == nullptr || !ReadText(generator, caption)) {
            Fail("no generator dialog");
            return 1;
        }
        PrintUtf8(caption);
        return 0;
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
        PrintUtf8(FindBox() != nullptr ? L"yes" : L"no");
        return 0;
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
    if (command == "status" && argc == 2) {
        return ReadControl(dialog, "1019");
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
