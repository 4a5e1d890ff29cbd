// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// MessageBoxA over QMessageBox: a modal box with the text, the caption
// ("Error" when none is given, as Windows shows), the icon its type asks for
// and one OK button.
#include <QMessageBox>

#include "platform/linux/window_table.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

constexpr UINT kIconMask = 0x000000F0;
constexpr UINT kIconHand = 0x00000010;
constexpr UINT kIconQuestion = 0x00000020;
constexpr UINT kIconAsterisk = 0x00000040;

// The 8-bit texts of this layer are UTF-8.
QString FromAnsi(LPCSTR text) {
    return QString::fromUtf8(text);
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & kIconMask) {
    case kIconHand:
        return QMessageBox::Critical;
    case kIconQuestion:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case kIconAsterisk:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    if (!qtui::OnGuiThread()) {
        return 0;
    }
    QMessageBox box;
    box.setWindowTitle(caption != nullptr ? FromAnsi(caption) : QStringLiteral("Error"));
    box.setTextFormat(Qt::PlainText);
    box.setText(text != nullptr ? FromAnsi(text) : QString());
    box.setIcon(IconOf(type));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // With one OK button every way out of the box (OK, Return, Escape, the
    // close button) answers OK, as on Windows.
    return IDOK;
}
