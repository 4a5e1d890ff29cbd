// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// MessageBoxA over QMessageBox: caption (the Windows default when none is
// given), icon from the type, text from UTF-8, one OK button, and IDOK
// however the box is closed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "platform/winapi.h"

namespace {

// Upper limit in milliseconds, not a fixed delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 10000;

// Filled in by the timer callback in ShowAndClose. The defaults remain if no box appeared, so
// okButton then stays false.
struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool okButton = false;
};

// Shows the box and closes it from the modal loop, with the OK button or with
// Escape, after noting what it showed.
int ShowAndClose(LPCSTR text, LPCSTR caption, UINT type, bool escape, Seen &seen) {
    // Queued before MessageBoxA because that call blocks until the box is closed; the callback
    // runs from the event loop. Capturing seen by reference works because the caller's object
    // outlives the blocking call.
    QTimer::singleShot(0, qApp, [&seen, escape] {
        QMessageBox *box = nullptr;
        const bool shown = QTest::qWaitFor(
            [&box] {
                // The cast yields null when there is no modal widget or it is another type, so
                // polling goes on.
                box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                return box != nullptr && box->isVisible();
            },
            kWaitMs);
        if (!shown) {
            ADD_FAILURE() << "no message box";
            return;
        }
        // Everything is copied out before the box is closed, while the pointer is still good.
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        seen.okButton = ok != nullptr;
        // Escape is also the fallback when there is no OK button to click; okButton has already
        // recorded its absence.
        if (escape || ok == nullptr) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            ok->click();
        }
    });
    return MessageBoxA(nullptr, text, caption, type);
}

TEST(QtMessageBox, ShowsCaptionIconAndTextAndAnswersOk) {
    struct Case {
        const char *text;
        const char *caption;
        UINT type;
        bool escape;
        QString title;
        QString shownText;
        QMessageBox::Icon icon;
    };
    // The second row pairs UTF-8 bytes with UTF-16 units: D0 93 decodes to U+0413 and D1 86 to
    // U+0446.
    const Case cases[] = {
        {"Wave out devices not found", nullptr, MB_OK | MB_ICONEXCLAMATION, false,
         QStringLiteral("Error"), QStringLiteral("Wave out devices not found"),
         QMessageBox::Warning},
        {"1000 \xD0\x93\xD1\x86",
         "\xD0\x93\xD0\xB5\xD0\xBD\xD0\xB5\xD1\x80\xD0\xB0\xD1\x82\xD0\xBE\xD1\x80", MB_OK, true,
         QString::fromUtf16(u"\u0413\u0435\u043d\u0435\u0440\u0430\u0442\u043e\u0440"),
         QString::fromUtf16(u"1000 \u0413\u0446"), QMessageBox::NoIcon},
        {"<b>not markup</b>", "Tavrek", MB_ICONEXCLAMATION, true, QStringLiteral("Tavrek"),
         QStringLiteral("<b>not markup</b>"), QMessageBox::Warning},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object for each case keeps one box's values from satisfying the next one's
        // checks.
        Seen seen;
        EXPECT_EQ(ShowAndClose(c.text, c.caption, c.type, c.escape, seen), IDOK);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.text, c.shownText);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, 1);
        EXPECT_TRUE(seen.okButton);
    }
}

}  // namespace
