// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// oleacc's dynamic annotation on Linux: CoCreateInstance gives the annotation
// service, whose SetHwndPropStr sets a control's accessible name or
// description, which Qt presents through AT-SPI (and announces, as it does
// for every change of a name). COM itself has nothing to set up here.
#include <QString>
#include <QWidget>

#include "platform/linux/window_table.h"
#include "platform/winapi.h"

namespace {

// The one service object of the program; COM's reference counts do not free
// it.
class AccPropServices final : public IAccPropServices {
public:
    HRESULT QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IAccPropServices) {
            *object = static_cast<IAccPropServices *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Only the control's own element (its client object) has a name here,
    // and only the name and the description can be given.
    HRESULT SetHwndPropStr(HWND window, DWORD idObject, DWORD idChild, MSAAPROPID idProp,
                           LPCWSTR text) override {
        if (!qtui::OnGuiThread()) {
            return RPC_E_WRONG_THREAD;
        }
        QWidget *widget = qtui::WidgetOf(window);
        if (widget == nullptr || text == nullptr || idObject != static_cast<DWORD>(OBJID_CLIENT) ||
            idChild != static_cast<DWORD>(CHILDID_SELF)) {
            return E_INVALIDARG;
        }
        const QString value = QString::fromUtf16(text);
        if (idProp == PROPID_ACC_NAME) {
            widget->setAccessibleName(value);
        } else if (idProp == PROPID_ACC_DESCRIPTION) {
            widget->setAccessibleDescription(value);
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
};

AccPropServices services;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}

// The annotation service is the only class there is.
HRESULT CoCreateInstance(REFCLSID classId, IUnknown *, DWORD, REFIID iid, LPVOID *object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (classId != CLSID_AccPropServices) {
        return REGDB_E_CLASSNOTREG;
    }
    return services.QueryInterface(iid, object);
}
