// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Accessibility annotation of the dialog's controls from its template
// (res::LabelControls), through oleacc's annotation service.
#include "ui/control_names.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/dialog_labels.h"
#include "platform/resource_data.h"

namespace {

const LPCWSTR kDialogResource = MAKEINTRESOURCEW(5);  // RT_DIALOG

std::optional<res::DialogTemplate> LoadDialogTemplate(WORD templateId) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(templateId), kDialogResource);
    if (found == nullptr) {
        return std::nullopt;
    }
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(nullptr, found);
    if (bytes == nullptr || size == 0) {
        return std::nullopt;
    }
    return res::ParseDialogTemplateEx(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t *>(bytes), size));
}

// Only a control whose id no other control shares can be found by its id
// (the group boxes all share IDC_STATIC).
bool FoundById(const std::vector<res::ControlLabel> &labels, std::int32_t id) {
    return std::count_if(labels.begin(), labels.end(),
                         [id](const res::ControlLabel &l) { return l.id == id; }) == 1;
}

// The platform's wide text type; both are UTF-16.
LPCWSTR Wide(const std::u16string &text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

}  // namespace

void AnnotateControls(HWND dialog, WORD templateId) {
    const std::optional<res::DialogTemplate> dialogTemplate = LoadDialogTemplate(templateId);
    if (!dialogTemplate) {
        return;
    }
    const std::vector<res::ControlLabel> labels = res::LabelControls(*dialogTemplate);

    // COM stays initialised on this thread for as long as the program runs:
    // the annotations are kept by oleacc, which COM would unload again at
    // CoUninitialize while the dialog is still up. A thread already in
    // another COM apartment can still create the service.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
        return;
    }
    IAccPropServices *services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<LPVOID *>(&services))) ||
        services == nullptr) {
        return;
    }
    // Each annotation stands alone: one that fails leaves the others.
    for (const res::ControlLabel &label : labels) {
        if (!FoundById(labels, label.id)) {
            continue;
        }
        HWND control = GetDlgItem(dialog, label.id);
        if (control == nullptr) {
            continue;
        }
        if (label.nameFromGroup || label.decoration) {
            // A decoration's name is empty: whatever its window text holds
            // (the image's resource number) is nothing to read out.
            services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                     PROPID_ACC_NAME, Wide(label.name));
        }
        if (!label.description.empty()) {
            services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                     PROPID_ACC_DESCRIPTION, Wide(label.description));
        }
    }
    services->Release();
}
