// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Fake user-interface operations: texts per control, synchronous change
// notifications, a scripted modal run, dialog templates as resources, the
// accessibility annotation service, and a call log.
#include "tests/fakes/fake_user.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "resources/resource.h"
#include "tests/fakes/fake_log.h"

namespace fake {

namespace {
constexpr std::uintptr_t kDialog = 0xD1A0;
constexpr std::uintptr_t kControlBase = 0x100000;
constexpr std::uintptr_t kOwner = 0x0A0E;
}  // namespace

UserState &User() {
    static UserState state;
    return state;
}

void ResetUser() {
    User() = UserState{};
}

HWND DialogHandle() {
    return reinterpret_cast<HWND>(kDialog);
}
HWND ControlHandle(int id) {
    return reinterpret_cast<HWND>(kControlBase + static_cast<std::uint16_t>(id));
}
int ControlId(HWND control) {
    const auto value = reinterpret_cast<std::uintptr_t>(control);
    if (value < kControlBase || value > kControlBase + 0xFFFF) {
        return -1;
    }
    return static_cast<int>(value - kControlBase);
}

}  // namespace fake

using fake::User;

namespace {

// Edit fields notify their dialog at once when their text is set, re-entering
// its procedure: the nesting depth shows how deep that went.
void NotifyFieldChange(int id, HWND window) {
    if ((id != IDC_FREQUENCY && id != IDC_AMPLITUDE) || User().dialogProc == nullptr ||
        !User().notifyChanges) {
        return;
    }
    ++User().nestedDepth;
    User().maxNestedDepth = std::max(User().maxNestedDepth, User().nestedDepth);
    User().dialogProc(fake::DialogHandle(), WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                      reinterpret_cast<LPARAM>(window));
    --User().nestedDepth;
}

// A control's text as the Get…Text operations copy it: at most bufferMax - 1
// characters and a NUL.
template <typename Char>
int CopyText(const std::basic_string<Char> &text, Char *buffer, int bufferMax) {
    if (bufferMax <= 0) {
        return 0;
    }
    const std::size_t n =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::memcpy(buffer, text.data(), n * sizeof(Char));
    buffer[n] = Char{};
    return static_cast<int>(n);
}

}  // namespace

HWND GetDlgItem(HWND dialog, int id) {
    return dialog == fake::DialogHandle() ? fake::ControlHandle(id) : nullptr;
}

int GetWindowTextA(HWND window, LPSTR buffer, int bufferMax) {
    return CopyText(User().texts[fake::ControlId(window)], buffer, bufferMax);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    const int id = fake::ControlId(window);
    fake::Record("SetWindowTextA(" + std::to_string(id) + "," + (text ? text : "") + ")");
    if (id < 0) {
        return 0;
    }
    User().texts[id] = text ? text : "";
    NotifyFieldChange(id, window);
    return 1;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax) {
    return CopyText(User().wideTexts[fake::ControlId(window)], buffer, bufferMax);
}

// Logged as UTF-8, so that tests compare readable texts.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    const int id = fake::ControlId(window);
    const std::u16string wide = text ? text : u"";
    fake::Record("SetWindowTextW(" + std::to_string(id) + "," + Utf16ToUtf8(wide) + ")");
    if (id < 0) {
        return 0;
    }
    User().wideTexts[id] = wide;
    NotifyFieldChange(id, window);
    return 1;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    fake::Record("EndDialog(" + std::to_string(result) + ")");
    if (dialog != fake::DialogHandle()) {
        return 0;
    }
    User().dialogEnded = true;
    User().endResult = result;
    return 1;
}

HWND GetParent(HWND window) {
    return fake::ControlId(window) >= 0 ? fake::DialogHandle() : nullptr;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM, LPARAM lParam) {
    fake::Record("PostMessageA(" + std::to_string(message) + ")");
    User().posted.emplace_back(window, lParam);
    return window == fake::DialogHandle() ? 1 : 0;
}

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
    fake::Record("LoadStringA(" + std::to_string(id) + "," + std::to_string(bufferMax) + ")");
    auto it = User().strings.find(id);
    if (it == User().strings.end() || bufferMax <= 0) {
        if (bufferMax > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    const std::size_t n =
        std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(bufferMax - 1));
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    const auto id = reinterpret_cast<std::uintptr_t>(name);
    fake::Record("LoadIconA(" + std::to_string(id) + ")");
    return reinterpret_cast<HICON>(0x1C00 + id);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    fake::Record("LoadCursorA(" + std::string(instance ? "instance" : "null") + "," +
                 std::to_string(reinterpret_cast<std::uintptr_t>(name)) + ")");
    return reinterpret_cast<HCURSOR>(0xC0);
}

namespace fake {
WNDCLASSEXA registeredClass{};
std::string registeredClassName;
}  // namespace fake

ATOM RegisterClassExA(const WNDCLASSEXA *windowClass) {
    fake::Record("RegisterClassExA(" + std::string(windowClass->lpszClassName) + ")");
    fake::registeredClass = *windowClass;
    fake::registeredClassName = windowClass->lpszClassName;
    return 0xC001;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID param) {
    char line[256];
    std::snprintf(line, sizeof line, "CreateWindowExA(%u,%s,%s,0x%X,%d,%d,%d,%d,%s,%s,%s)", exStyle,
                  className, title, style, x, y, width, height, parent ? "parent" : "null",
                  menu ? "menu" : "null", param ? "param" : "null");
    fake::Record(line);
    if (User().windowCreationFails || fake::registeredClassName != className) {
        return nullptr;
    }
    return reinterpret_cast<HWND>(fake::kOwner);
}

LRESULT DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) {
    fake::Record("DefWindowProcA(" + std::to_string(message) + ")");
    return 0x5EED + message;
}

INT_PTR DialogBoxParamW(HINSTANCE, LPCWSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam) {
    fake::Record("DialogBoxParamW(" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(templateName)) + "," +
                 (owner ? "owner" : "null") + "," + std::to_string(initParam) + ")");
    User().lastOwner = owner;
    if (User().dialogCreationFails) {
        return -1;
    }
    User().dialogProc = dialogProc;
    User().dialogEnded = false;
    dialogProc(fake::DialogHandle(), WM_INITDIALOG, 0, initParam);
    if (User().whileRunning) {
        User().whileRunning();
    }
    for (WORD id : User().scriptedCommands) {
        if (User().dialogEnded) {
            break;
        }
        dialogProc(fake::DialogHandle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }
    User().dialogProc = nullptr;
    fake::Record("DialogEnded");
    return User().dialogEnded ? User().endResult : -1;
}

// Resources: a found dialog template is its bytes in the state.
HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
    const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    const auto typeId = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(type));
    fake::Record("FindResourceW(" + std::to_string(id) + "," + std::to_string(typeId) + ")");
    auto it = User().dialogTemplates.find(id);
    if (!IS_INTRESOURCE(name) || typeId != 5 || it == User().dialogTemplates.end()) {
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    return resource == nullptr ? nullptr
                               : reinterpret_cast<std::vector<std::uint8_t> *>(resource)->data();
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    return resource == nullptr
               ? 0
               : static_cast<DWORD>(
                     reinterpret_cast<std::vector<std::uint8_t> *>(resource)->size());
}

namespace {

// The annotation service: every annotation logged as
// SetHwndPropStr(control id,NAME|DESCRIPTION|other,text in UTF-8).
class FakeAccPropServices final : public IAccPropServices {
public:
    HRESULT QueryInterface(REFIID iid, void **object) override {
        if (iid != IID_IUnknown && iid != IID_IAccPropServices) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IAccPropServices *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++User().serviceReferences); }
    ULONG Release() override {
        fake::Record("Release");
        return static_cast<ULONG>(--User().serviceReferences);
    }
    HRESULT SetHwndPropStr(HWND window, DWORD idObject, DWORD idChild, MSAAPROPID idProp,
                           LPCWSTR text) override {
        const char *property = idProp == PROPID_ACC_NAME          ? "NAME"
                               : idProp == PROPID_ACC_DESCRIPTION ? "DESCRIPTION"
                                                                  : "other";
        std::string line = "SetHwndPropStr(" + std::to_string(fake::ControlId(window)) + "," +
                           property + "," + Utf16ToUtf8(text ? text : u"") + ")";
        if (idObject != static_cast<DWORD>(OBJID_CLIENT) ||
            idChild != static_cast<DWORD>(CHILDID_SELF)) {
            line += " not the control's own element";
        }
        fake::Record(line);
        return User().annotateResult;
    }
};

FakeAccPropServices accPropServices;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    fake::Record("CoInitializeEx(" + std::to_string(coInit) + ")");
    return User().coInitializeResult;
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown *, DWORD, REFIID iid, LPVOID *object) {
    fake::Record(std::string("CoCreateInstance(") +
                 (classId == CLSID_AccPropServices ? "AccPropServices" : "other") + ")");
    *object = nullptr;
    if (FAILED(User().createServiceResult)) {
        return User().createServiceResult;
    }
    if (classId != CLSID_AccPropServices) {
        return REGDB_E_CLASSNOTREG;
    }
    return accPropServices.QueryInterface(iid, object);
}
