// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Reads the running generator dialog as a screen reader does on Windows,
// through Microsoft Active Accessibility, for the tests that run the Windows
// program under wine. Subcommands:
//   controls    one line per control: its resource name, MSAA role number,
//               name and description, separated by tabs (UTF-8; empty where
//               the control has none);
//   annotation  whether this system applies oleacc's dynamic annotation: the
//               result of SetHwndPropStr(PROPID_ACC_NAME, "annotated") on a
//               window of this program's own (annotation works only within
//               the process that owns the window), and the name then read
//               back, as "annotation<TAB>0xRESULT<TAB>name".
// Exit code 0 on success, 1 when the dialog or the MSAA service is missing,
// 2 on a usage error.
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/wine/dialog_controls.h"

namespace {

using testdialog::FindGeneratorByContent;
using testdialog::kControls;
using testdialog::kDialogCaption;
using testdialog::NamedControl;
using testdialog::PrintLine;
using testdialog::Utf8;

void Fail(const char *what) {
    std::fprintf(stderr, "msaa_reader: %s\n", what);
    std::fflush(stderr);
}

HWND FindGenerator() {
    HWND found = FindWindowW(nullptr, kDialogCaption);
    if (found == nullptr || GetDlgItem(found, IDC_FREQUENCY) == nullptr) {
        found = FindGeneratorByContent();
    }
    return found;
}

// A BSTR property as text; empty when there is none.
template <typename Getter>
std::wstring TextOf(Getter get) {
    BSTR text = nullptr;
    std::wstring out;
    if (SUCCEEDED(get(&text)) && text != nullptr) {
        out.assign(text, SysStringLen(text));
    }
    SysFreeString(text);
    return out;
}

VARIANT Self() {
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// The control's own element as a screen reader gets it.
bool Describe(HWND control, long &role, std::wstring &name, std::wstring &description) {
    IAccessible *accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                          IID_IAccessible,
                                          reinterpret_cast<void **>(&accessible))) ||
        accessible == nullptr) {
        return false;
    }
    const VARIANT self = Self();
    VARIANT roleValue{};
    role = SUCCEEDED(accessible->get_accRole(self, &roleValue)) && roleValue.vt == VT_I4
               ? roleValue.lVal
               : -1;
    name = TextOf([&](BSTR *text) { return accessible->get_accName(self, text); });
    description = TextOf([&](BSTR *text) { return accessible->get_accDescription(self, text); });
    accessible->Release();
    return true;
}

int Controls() {
    HWND dialog = FindGenerator();
    if (dialog == nullptr) {
        Fail("dialog not found");
        return 1;
    }
    for (const NamedControl &control : kControls) {
        long role = -1;
        std::wstring name;
        std::wstring description;
        if (!Describe(GetDlgItem(dialog, control.id), role, name, description)) {
            Fail(control.name);
            return 1;
        }
        PrintLine(std::string(control.name) + "\t" + std::to_string(role) + "\t" + Utf8(name) +
                  "\t" + Utf8(description));
    }
    return 0;
}

int Annotation() {
    HWND window = CreateWindowExW(0, L"STATIC", L"window text", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        Fail("no window");
        return 1;
    }
    IAccPropServices *services = nullptr;
    HRESULT result = CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IAccPropServices, reinterpret_cast<void **>(&services));
    if (SUCCEEDED(result) && services != nullptr) {
        result = services->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                          PROPID_ACC_NAME, L"annotated");
        services->Release();
    }
    long role = -1;
    std::wstring name;
    std::wstring description;
    Describe(window, role, name, description);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    PrintLine(std::string("annotation\t") + code + "\t" + Utf8(name));
    DestroyWindow(window);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        Fail("usage: msaa_reader controls | annotation");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string command = argv[1];
    int rc = 2;
    if (command == "controls") {
        rc = Controls();
    } else if (command == "annotation") {
        rc = Annotation();
    } else {
        Fail("usage: msaa_reader controls | annotation");
    }
    CoUninitialize();
    return rc;
}
