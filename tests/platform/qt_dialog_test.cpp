// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The Qt dialog layer run on the program's own dialog template, with a dialog
// procedure that records what it receives and a script that drives the dialog
// from inside its modal loop: geometry from dialog units, Tab order, the
// keyboard rules, notifications, texts, handles after the dialog and posts
// from other threads.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog_labels.h"
#include "platform/linux/dialog.h"
#include "platform/linux/icons.h"
#include "platform/linux/window_table.h"
#include "platform/resource_data.h"
#include "platform/text.h"
#include "platform/winapi.h"
#include "resources/resource.h"

namespace {

constexpr INT_PTR kScriptDone = 77;
constexpr LPARAM kInitParam = 0x1234;
constexpr int kWaitMs = 10000;
// "1000 Гц" in UTF-8, the 8-bit texts of this layer, and as Qt shows it.
const char kHertzUtf8[] = "1000 \xD0\x93\xD1\x86";
const QString kHertzUnicode = QString::fromUtf16(u"1000 \u0413\u0446");

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int depth;  // 1 for a call from outside, 2 for one nested in another
    bool onGuiThread;
};

// One dialog run: what the procedure received, how it reacts, and the script
// that drives the dialog once it is active.
struct Harness {
    std::vector<Received> received;
    int depth = 0;
    bool endOnOkCancel = true;
    bool ended = false;
    std::function<void(HWND)> script;
    std::function<void(HWND, UINT, WPARAM, LPARAM)> inside;  // runs inside the procedure

    std::vector<Received> Commands() const {
        std::vector<Received> out;
        for (const Received &r : received) {
            if (r.message == WM_COMMAND) {
                out.push_back(r);
            }
        }
        return out;
    }
};
Harness *current = nullptr;

void RunScript(HWND dialog) {
    Harness &h = *current;
    QWidget *window = qtui::WidgetOf(dialog);
    if (window == nullptr || !QTest::qWaitForWindowActive(window, kWaitMs)) {
        ADD_FAILURE() << "the dialog did not become active";
    } else if (h.script) {
        h.script(dialog);
    }
    if (!h.ended) {
        h.ended = true;
        EndDialog(dialog, kScriptDone);
    }
}

INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Harness &h = *current;
    ++h.depth;
    h.received.push_back(
        {message, wParam, lParam, h.depth, QThread::currentThread() == qApp->thread()});
    if (h.inside) {
        h.inside(dialog, message, wParam, lParam);
    }
    INT_PTR result = 0;
    if (message == WM_INITDIALOG) {
        QTimer::singleShot(0, qApp, [dialog] { RunScript(dialog); });
        result = 1;
    } else if (message == WM_COMMAND) {
        const WORD id = LOWORD(wParam);
        if ((id == IDOK || id == IDCANCEL) && h.endOnOkCancel && !h.ended) {
            h.ended = true;
            EndDialog(dialog, id);
        }
        result = 1;
    }
    --h.depth;
    return result;
}

// The program runs the dialog with the wide operation; the 8-bit one runs the
// same template.
INT_PTR RunGeneratorDialog(Harness &h, HWND owner = nullptr, bool wide = true) {
    current = &h;
    const INT_PTR result = wide ? DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_GENERATOR), owner,
                                                  RecordingProc, kInitParam)
                                : DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_GENERATOR), owner,
                                                  RecordingProc, kInitParam);
    current = nullptr;
    return result;
}

template <class Widget>
Widget *ControlOf(HWND dialog, int id) {
    return qobject_cast<Widget *>(qtui::WidgetOf(GetDlgItem(dialog, id)));
}

std::string TextOf(HWND window) {
    char buffer[256];
    const int length = GetWindowTextA(window, buffer, sizeof buffer);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
    return std::string(buffer, static_cast<std::size_t>(std::max(length, 0)));
}

void FocusOn(QWidget *widget) {
    widget->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, kWaitMs));
}

// Runs queued calls up to this point: the GUI thread's queue is first in,
// first out, so everything posted before the marker has been delivered.
void DrainQueuedCalls() {
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&reached] { return reached; }, kWaitMs));
}

res::DialogTemplate GeneratorTemplate() {
    const res::Entry *entry = res::FindEntry(res::ProgramEntries(), res::kTypeDialog, 103);
    EXPECT_NE(entry, nullptr);
    std::optional<res::DialogTemplate> parsed =
        entry != nullptr ? res::ParseDialogTemplateEx(entry->data) : std::nullopt;
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(res::DialogTemplate{});
}

TEST(QtDialog, ControlsKeepTheProportionsOfTheirDialogUnits) {
    const res::DialogTemplate tmpl = GeneratorTemplate();
    ASSERT_EQ(tmpl.items.size(), 23u);
    const res::Entry *bitmapEntry =
        res::FindEntry(res::ProgramEntries(), res::kTypeBitmap, IDB_WAVES);
    ASSERT_NE(bitmapEntry, nullptr);
    const std::optional<res::Bitmap> bitmap = res::DecodeBitmap(bitmapEntry->data);
    ASSERT_TRUE(bitmap.has_value());

    Harness h;
    h.script = [&](HWND dialog) {
        const QWidget *window = qtui::WidgetOf(dialog);
        const double width = window->width();
        const double height = window->height();
        // At least a pixel per dialog unit: real font metrics were used.
        EXPECT_GT(width, tmpl.cx);
        EXPECT_GT(height, tmpl.cy);
        const std::vector<HWND> children = qtui::FindWindow(dialog)->children;
        ASSERT_EQ(children.size(), tmpl.items.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            const res::DialogItem &item = tmpl.items[i];
            SCOPED_TRACE(testing::Message() << "item " << i << " id " << item.id);
            // Where it stands in the dialog, whichever widget holds it.
            const QWidget *control = qtui::WidgetOf(children[i]);
            const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
            const double sx = width / tmpl.cx;
            const double sy = height / tmpl.cy;
            EXPECT_LE(std::abs(at.x() - item.x * sx), 1.5);
            EXPECT_LE(std::abs(at.y() - item.y * sy), 1.5);
            if (item.id == IDC_PICTURE) {
                // The picture takes the bitmap's own size.
                EXPECT_EQ(at.size(), QSize(bitmap->width, bitmap->height));
            } else {
                EXPECT_LE(std::abs(at.width() - item.cx * sx), 1.5);
                EXPECT_LE(std::abs(at.height() - item.cy * sy), 1.5);
            }
        }
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, PictureShowsTheBitmapPixelForPixel) {
    const res::Entry *entry = res::FindEntry(res::ProgramEntries(), res::kTypeBitmap, IDB_WAVES);
    ASSERT_NE(entry, nullptr);
    const std::optional<res::Bitmap> bitmap = res::DecodeBitmap(entry->data);
    ASSERT_TRUE(bitmap.has_value());
    Harness h;
    h.script = [&](HWND dialog) {
        const auto *picture = ControlOf<QLabel>(dialog, IDC_PICTURE);
        ASSERT_NE(picture, nullptr);
        const QImage shown = picture->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), QSize(bitmap->width, bitmap->height));
        int different = 0;
        for (int y = 0; y < bitmap->height; ++y) {
            const std::uint8_t *row =
                bitmap->rgb.data() +
                static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap->width) * 3;
            different += std::memcmp(shown.constScanLine(y), row,
                                     static_cast<std::size_t>(bitmap->width) * 3) != 0;
        }
        EXPECT_EQ(different, 0) << "rows that differ";
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, DialogIsFixedCentredCaptionedAndUsesAFontThatExists) {
    Harness h;
    h.script = [](HWND dialog) {
        auto *window = qobject_cast<QDialog *>(qtui::WidgetOf(dialog));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->minimumSize(), window->size());
        EXPECT_EQ(window->maximumSize(), window->size());
        EXPECT_EQ(window->windowTitle(), QString::fromUtf16(u"\u0413\u0435\u043d\u0435\u0440"
                                                            u"\u0430\u0442\u043e\u0440"));
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 2)
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " "
            << window->geometry().x() << "," << window->geometry().y() << " centre " << centre.x()
            << "," << centre.y();
        EXPECT_EQ(QFontInfo(window->font()).family(), QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(window->font().pointSize(), 8);
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, InitDialogComesFirstWithTheFocusControlAndTheCallersValue) {
    Harness h;
    HWND ok = nullptr;
    h.script = [&](HWND dialog) { ok = GetDlgItem(dialog, IDOK); };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
    ASSERT_FALSE(h.received.empty());
    const Received &first = h.received.front();
    EXPECT_EQ(first.message, WM_INITDIALOG);
    EXPECT_EQ(first.wParam, reinterpret_cast<WPARAM>(ok));
    EXPECT_EQ(first.lParam, kInitParam);
    EXPECT_NE(ok, nullptr);
}

TEST(QtDialog, TabVisitsTheTabStopsInTemplateOrderStartingAtOk) {
    const std::vector<int> expected = {IDC_FREQUENCY_PLUS_1000,
                                       IDC_FREQUENCY_PLUS_100,
                                       IDC_FREQUENCY_PLUS_10,
                                       IDC_FREQUENCY_PLUS_1,
                                       IDC_FREQUENCY_MINUS_1000,
                                       IDC_FREQUENCY_MINUS_100,
                                       IDC_FREQUENCY_MINUS_10,
                                       IDC_FREQUENCY_MINUS_1,
                                       IDC_AMPLITUDE_PLUS_10,
                                       IDC_AMPLITUDE_PLUS_1,
                                       IDC_AMPLITUDE_MINUS_10,
                                       IDC_AMPLITUDE_MINUS_1,
                                       IDC_SHAPE_SINE,
                                       IDC_SHAPE_SQUARE,
                                       IDC_SHAPE_RAMP,
                                       IDC_FREQUENCY,
                                       IDC_AMPLITUDE,
                                       IDOK};
    Harness h;
    h.script = [&](HWND dialog) {
        const auto idOfFocus = [dialog]() -> int {
            for (HWND child : qtui::FindWindow(dialog)->children) {
                if (qtui::WidgetOf(child) == QApplication::focusWidget()) {
                    return qtui::FindWindow(child)->id;
                }
            }
            return 0;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return idOfFocus() == IDOK; }, kWaitMs));
        std::vector<int> visited;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.push_back(idOfFocus());
        }
        EXPECT_EQ(visited, expected);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(idOfFocus(), IDC_AMPLITUDE);
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

// Windows' dialog manager draws the focused push button as the default one,
// and the default command's button (OK) while the focus is on another kind of
// control; exactly one button looks like the default at any time.
TEST(QtDialog, TheDefaultLookFollowsTheFocusAndFallsBackToOk) {
    struct Case {
        int focus;
        int shownDefault;
    };
    const Case cases[] = {
        {IDC_FREQUENCY_PLUS_1000, IDC_FREQUENCY_PLUS_1000},
        {IDC_SHAPE_RAMP, IDC_SHAPE_RAMP},
        {IDC_FREQUENCY, IDOK},
        {IDC_AMPLITUDE_MINUS_1, IDC_AMPLITUDE_MINUS_1},
        {IDC_AMPLITUDE, IDOK},
        {IDOK, IDOK},
    };
    Harness h;
    h.script = [&](HWND dialog) {
        const auto defaults = [dialog] {
            std::vector<int> ids;
            for (HWND child : qtui::FindWindow(dialog)->children) {
                const auto *button = qobject_cast<QPushButton *>(qtui::WidgetOf(child));
                if (button != nullptr && button->isDefault()) {
                    ids.push_back(qtui::FindWindow(child)->id);
                }
            }
            return ids;
        };
        // At the start the focus is on OK, shown from the start.
        auto *ok = ControlOf<QPushButton>(dialog, IDOK);
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([ok] { return ok->hasFocus(); }, kWaitMs));
        EXPECT_EQ(defaults(), std::vector<int>{IDOK});
        EXPECT_TRUE(qtui::WidgetOf(dialog)->testAttribute(Qt::WA_KeyboardFocusChange));
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "focus on " << c.focus);
            FocusOn(qtui::WidgetOf(GetDlgItem(dialog, c.focus)));
            EXPECT_EQ(defaults(), std::vector<int>{c.shownDefault});
        }
        // The same by the keyboard: Tab from OK, Shift+Tab back to a field.
        FocusOn(ok);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(defaults(), std::vector<int>{IDC_FREQUENCY_PLUS_1000});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(defaults(), std::vector<int>{IDOK});
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
    // Nothing of this is a command.
    EXPECT_TRUE(h.Commands().empty());
}

TEST(QtDialog, EscapeReturnAndEnterGiveTheWindowsDialogCommands) {
    enum class Param { Zero, Focused, OkButton };
    struct Case {
        int focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int command;
        Param lParam;
        INT_PTR result;
    };
    const Case cases[] = {
        {IDOK, Qt::Key_Escape, Qt::NoModifier, IDCANCEL, Param::Zero, IDCANCEL},
        {IDC_FREQUENCY, Qt::Key_Escape, Qt::NoModifier, IDCANCEL, Param::Zero, IDCANCEL},
        {IDC_SHAPE_SINE, Qt::Key_Escape, Qt::NoModifier, IDCANCEL, Param::Zero, IDCANCEL},
        {IDC_FREQUENCY, Qt::Key_Return, Qt::NoModifier, IDOK, Param::OkButton, IDOK},
        {IDC_AMPLITUDE, Qt::Key_Enter, Qt::KeypadModifier, IDOK, Param::OkButton, IDOK},
        {IDOK, Qt::Key_Return, Qt::NoModifier, IDOK, Param::Focused, IDOK},
        {IDC_FREQUENCY_PLUS_1, Qt::Key_Return, Qt::NoModifier, IDC_FREQUENCY_PLUS_1, Param::Focused,
         kScriptDone},
        {IDC_SHAPE_RAMP, Qt::Key_Enter, Qt::KeypadModifier, IDC_SHAPE_RAMP, Param::Focused,
         kScriptDone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "focus " << c.focus << " key " << c.key);
        Harness h;
        HWND focused = nullptr;
        HWND ok = nullptr;
        h.script = [&](HWND dialog) {
            focused = GetDlgItem(dialog, c.focus);
            ok = GetDlgItem(dialog, IDOK);
            QWidget *widget = qtui::WidgetOf(focused);
            FocusOn(widget);
            QTest::keyClick(widget, c.key, c.modifiers);
        };
        EXPECT_EQ(RunGeneratorDialog(h), c.result);
        const std::vector<Received> commands = h.Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(LOWORD(commands[0].wParam), c.command);
        EXPECT_EQ(HIWORD(commands[0].wParam), BN_CLICKED);
        const LPARAM expectedParam = c.lParam == Param::Zero ? 0
                                     : c.lParam == Param::Focused
                                         ? reinterpret_cast<LPARAM>(focused)
                                         : reinterpret_cast<LPARAM>(ok);
        EXPECT_EQ(commands[0].lParam, expectedParam);
    }
}

TEST(QtDialog, CloseButtonGivesCloseThenCancel) {
    Harness h;
    h.script = [](HWND dialog) { qtui::WidgetOf(dialog)->close(); };
    EXPECT_EQ(RunGeneratorDialog(h), IDCANCEL);
    ASSERT_GE(h.received.size(), 3u);
    EXPECT_EQ(h.received[1].message, static_cast<UINT>(WM_CLOSE));
    EXPECT_EQ(h.received[2].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(h.received[2].wParam, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(h.received[2].lParam, 0);
}

TEST(QtDialog, OnlyEndDialogEndsTheDialog) {
    Harness h;
    h.endOnOkCancel = false;
    h.script = [](HWND dialog) {
        QWidget *window = qtui::WidgetOf(dialog);
        QWidget *field = qtui::WidgetOf(GetDlgItem(dialog, IDC_FREQUENCY));
        FocusOn(field);
        QTest::keyClick(field, Qt::Key_Escape);
        QTest::keyClick(field, Qt::Key_Return);
        window->close();
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(GetDlgItem(dialog, IDC_FREQUENCY), nullptr);
        current->ended = true;
        EXPECT_EQ(EndDialog(dialog, 5), 1);
    };
    EXPECT_EQ(RunGeneratorDialog(h), 5);
    std::vector<WORD> ids;
    for (const Received &r : h.Commands()) {
        ids.push_back(LOWORD(r.wParam));
    }
    EXPECT_EQ(ids, (std::vector<WORD>{IDCANCEL, IDOK, IDCANCEL}));
}

TEST(QtDialog, NumberFieldsTakeOnlyDigitsFromTheKeyboard) {
    struct Case {
        QString typed;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("1a2 b3-4.5"), QStringLiteral("12345")},
        {QStringLiteral("+-/ %"), QString()},
        {QStringLiteral("007"), QStringLiteral("007")},
        {QString::fromUtf16(u"\u0413\u04469"), QStringLiteral("9")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Harness h;
        HWND field = nullptr;
        std::size_t before = 0;
        h.script = [&](HWND dialog) {
            field = GetDlgItem(dialog, IDC_AMPLITUDE);
            auto *edit = qobject_cast<QLineEdit *>(qtui::WidgetOf(field));
            ASSERT_NE(edit, nullptr);
            SetWindowTextA(field, "");
            FocusOn(edit);
            before = current->received.size();
            for (QChar ch : c.typed) {
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch),
                                    Qt::NoModifier);
            }
            EXPECT_EQ(edit->text(), c.expected);
        };
        EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
        // One change notification per digit that got in, none for the rest.
        std::size_t changes = 0;
        for (std::size_t i = before; i < h.received.size(); ++i) {
            const Received &r = h.received[i];
            if (r.message == WM_COMMAND && r.wParam == MAKEWPARAM(IDC_AMPLITUDE, EN_CHANGE) &&
                r.lParam == reinterpret_cast<LPARAM>(field)) {
                ++changes;
            }
        }
        EXPECT_EQ(changes, static_cast<std::size_t>(c.expected.size()));
    }
}

// The frequency field emptied and given the keyboard, for typing into.
QLineEdit *EmptyFocusedFrequency(HWND dialog) {
    auto *edit = ControlOf<QLineEdit>(dialog, IDC_FREQUENCY);
    SetWindowTextA(GetDlgItem(dialog, IDC_FREQUENCY), "");
    FocusOn(edit);
    return edit;
}

TEST(QtDialog, KeypadDigitsCountAsDigits) {
    Harness h;
    h.script = [](HWND dialog) {
        auto *edit = EmptyFocusedFrequency(dialog);
        QTest::keyClick(edit, Qt::Key_5, Qt::KeypadModifier);
        QTest::keyClick(edit, Qt::Key_Plus, Qt::KeypadModifier);
        EXPECT_EQ(edit->text(), QStringLiteral("5"));
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, PastedTextIsNotFiltered) {
    Harness h;
    h.script = [](HWND dialog) {
        auto *edit = EmptyFocusedFrequency(dialog);
        QApplication::clipboard()->setText(QStringLiteral("7x 8"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), QStringLiteral("7x 8"));
        edit->insert(QStringLiteral("Hz"));
        EXPECT_EQ(edit->text(), QStringLiteral("7x 8Hz"));
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
    std::size_t changes = 0;
    for (const Received &r : h.Commands()) {
        changes += r.wParam == MAKEWPARAM(IDC_FREQUENCY, EN_CHANGE) && r.depth == 1 ? 1 : 0;
    }
    // The write that cleared the field, the paste and the insert.
    EXPECT_EQ(changes, 3u);
}

TEST(QtDialog, WritingAFieldInsideTheProcedureNotifiesItNestedAndAtOnce) {
    Harness h;
    bool visibleAfterEndDialog = false;
    std::string readBack;
    h.inside = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_COMMAND && wParam == MAKEWPARAM(IDC_FREQUENCY_PLUS_1, BN_CLICKED)) {
            // EndDialog only marks the dialog: it stays until this call returns.
            current->ended = true;
            EndDialog(dialog, 9);
            SetWindowTextA(GetDlgItem(dialog, IDC_FREQUENCY), kHertzUtf8);
            readBack = TextOf(GetDlgItem(dialog, IDC_FREQUENCY));
            visibleAfterEndDialog = qtui::WidgetOf(dialog)->isVisible();
        }
    };
    HWND field = nullptr;
    h.script = [&](HWND dialog) {
        field = GetDlgItem(dialog, IDC_FREQUENCY);
        QTest::mouseClick(ControlOf<QPushButton>(dialog, IDC_FREQUENCY_PLUS_1), Qt::LeftButton);
    };
    EXPECT_EQ(RunGeneratorDialog(h), 9);
    EXPECT_EQ(readBack, kHertzUtf8);
    EXPECT_TRUE(visibleAfterEndDialog);
    const std::vector<Received> commands = h.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].wParam, MAKEWPARAM(IDC_FREQUENCY_PLUS_1, BN_CLICKED));
    EXPECT_EQ(commands[0].depth, 1);
    EXPECT_EQ(commands[1].wParam, MAKEWPARAM(IDC_FREQUENCY, EN_CHANGE));
    EXPECT_EQ(commands[1].lParam, reinterpret_cast<LPARAM>(field));
    EXPECT_EQ(commands[1].depth, 2);
}

TEST(QtDialog, EveryWriteOfAFieldNotifiesButOtherControlsDoNot) {
    Harness h;
    h.script = [](HWND dialog) {
        const std::size_t before = current->received.size();
        SetWindowTextA(GetDlgItem(dialog, IDC_AMPLITUDE), "50 %");
        SetWindowTextA(GetDlgItem(dialog, IDC_AMPLITUDE), "50 %");  // same text again
        SetWindowTextA(GetDlgItem(dialog, IDC_STATUS), "status");
        SetWindowTextA(GetDlgItem(dialog, IDOK), "OK");
        ASSERT_EQ(current->received.size(), before + 2);
        for (std::size_t i = before; i < before + 2; ++i) {
            EXPECT_EQ(current->received[i].wParam, MAKEWPARAM(IDC_AMPLITUDE, EN_CHANGE));
            EXPECT_EQ(current->received[i].depth, 1);
        }
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

QString QtTextOf(QWidget *widget) {
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        return edit->text();
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        return button->text();
    }
    if (auto *group = qobject_cast<QGroupBox *>(widget)) {
        return group->title();
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        return label->text();
    }
    return widget->windowTitle();
}

TEST(QtDialog, TextsRoundTripAsUtf8AndAsUtf16) {
    const int ids[] = {0, IDC_FREQUENCY, IDC_FREQUENCY_PLUS_1, IDC_STATUS, IDC_STATIC};
    // Beyond Windows-1251 too: a device name may hold any character.
    const char kDevice[] = "St\xC3\xA9r\xC3\xA9o \xCE\x95\xCE\xBB";
    const QString kDeviceUnicode = QString::fromUtf16(u"St\u00E9r\u00E9o \u0395\u03BB");
    Harness h;
    h.script = [&](HWND dialog) {
        for (int id : ids) {
            SCOPED_TRACE(id);
            const HWND window = id == 0 ? dialog : GetDlgItem(dialog, id);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(SetWindowTextA(window, kHertzUtf8), 1);
            EXPECT_EQ(QtTextOf(qtui::WidgetOf(window)), kHertzUnicode);
            char buffer[100];
            EXPECT_EQ(GetWindowTextA(window, buffer, sizeof buffer), 9);
            EXPECT_STREQ(buffer, kHertzUtf8);
            WCHAR wide[100];
            EXPECT_EQ(GetWindowTextW(window, wide, 100), 7);
            EXPECT_EQ(std::u16string(wide), u"1000 \u0413\u0446");

            EXPECT_EQ(SetWindowTextA(window, kDevice), 1);
            EXPECT_EQ(QtTextOf(qtui::WidgetOf(window)), kDeviceUnicode);

            EXPECT_EQ(SetWindowTextW(window, u"50 %\u0413"), 1);
            EXPECT_EQ(QtTextOf(qtui::WidgetOf(window)), QString::fromUtf16(u"50 %\u0413"));
            EXPECT_EQ(TextOf(window), "50 %\xD0\x93");
        }
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, TemplateTextsReadBackAsUtf16AndUtf8WhicheverOperationMadeTheDialog) {
    struct Case {
        int id;
        std::u16string text;
    };
    const Case cases[] = {
        {0, u"\u0413\u0435\u043D\u0435\u0440\u0430\u0442\u043E\u0440"},  // the caption
        {IDC_SHAPE_SQUARE,
         u"\u041F\u0440\u044F\u043C\u043E\u0443\u0433\u043E\u043B."},  // the square button
        {IDC_STATUS, u"Wave out devices not found"},
        {IDC_FREQUENCY, u""},
    };
    for (bool wideDialog : {true, false}) {
        SCOPED_TRACE(wideDialog ? "DialogBoxParamW" : "DialogBoxParamA");
        Harness h;
        h.script = [&](HWND dialog) {
            for (const Case &c : cases) {
                SCOPED_TRACE(c.id);
                const HWND window = c.id == 0 ? dialog : GetDlgItem(dialog, c.id);
                WCHAR wide[100];
                EXPECT_EQ(GetWindowTextW(window, wide, 100), static_cast<int>(c.text.size()));
                EXPECT_EQ(std::u16string(wide), c.text);
                EXPECT_EQ(TextOf(window), Utf16ToUtf8(c.text));
            }
        };
        EXPECT_EQ(RunGeneratorDialog(h, nullptr, wideDialog), kScriptDone);
    }
}

TEST(QtDialog, GetWindowTextCopiesWholeCharactersIntoOneByteLessThanTheBuffer) {
    // "1000 Гц" is 9 bytes of UTF-8: the two letters take two bytes each, and
    // a buffer that ends inside one gets the text up to that letter.
    struct Case {
        int bufferMax;
        int length;
    };
    const Case cases[] = {{1, 0}, {2, 1}, {6, 5}, {7, 5}, {8, 7}, {9, 7}, {10, 9}, {100, 9}};
    Harness h;
    h.script = [&](HWND dialog) {
        const HWND field = GetDlgItem(dialog, IDC_FREQUENCY);
        SetWindowTextA(field, kHertzUtf8);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.bufferMax);
            char buffer[101];
            std::memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(GetWindowTextA(field, buffer, c.bufferMax), c.length);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c.length)),
                      std::string(kHertzUtf8, static_cast<std::size_t>(c.length)));
            EXPECT_EQ(buffer[c.length], '\0');
            EXPECT_EQ(buffer[c.length + 1], '#');  // nothing written past the NUL
        }
        // A buffer of no size is not written at all.
        char untouched = '#';
        EXPECT_EQ(GetWindowTextA(field, &untouched, 0), 0);
        EXPECT_EQ(untouched, '#');
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, GetWindowTextWCopiesAtMostOneUnitLessThanTheBuffer) {
    struct Case {
        int bufferMax;
        int length;
    };
    const Case cases[] = {{1, 0}, {2, 1}, {6, 5}, {7, 6}, {8, 7}, {100, 7}};
    const std::u16string text = u"1000 \u0413\u0446";
    Harness h;
    h.script = [&](HWND dialog) {
        const HWND field = GetDlgItem(dialog, IDC_FREQUENCY);
        SetWindowTextW(field, text.c_str());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.bufferMax);
            WCHAR buffer[101];
            std::fill(std::begin(buffer), std::end(buffer), u'#');
            EXPECT_EQ(GetWindowTextW(field, buffer, c.bufferMax), c.length);
            EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(c.length)),
                      text.substr(0, static_cast<std::size_t>(c.length)));
            EXPECT_EQ(buffer[c.length], u'\0');
            EXPECT_EQ(buffer[c.length + 1], u'#');
        }
        WCHAR untouched = u'#';
        EXPECT_EQ(GetWindowTextW(field, &untouched, 0), 0);
        EXPECT_EQ(untouched, u'#');
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

TEST(QtDialog, HandlesFindNothingOnceTheDialogHasEnded) {
    Harness h;
    HWND dialog = nullptr;
    HWND field = nullptr;
    HWND status = nullptr;
    h.script = [&](HWND d) {
        dialog = d;
        field = GetDlgItem(d, IDC_FREQUENCY);
        status = GetDlgItem(d, IDC_STATUS);
        EXPECT_EQ(GetParent(field), dialog);
        EXPECT_EQ(GetParent(dialog), nullptr);  // not a pop-up: no parent
        EXPECT_EQ(GetDlgItem(d, 4242), nullptr);
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
    ASSERT_NE(field, nullptr);
    for (HWND window : {dialog, field, status}) {
        char buffer[16] = "unchanged";
        EXPECT_EQ(GetWindowTextA(window, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(SetWindowTextA(window, "x"), 0);
        EXPECT_EQ(GetParent(window), nullptr);
        EXPECT_EQ(qtui::WidgetOf(window), nullptr);
    }
    EXPECT_EQ(GetDlgItem(dialog, IDC_FREQUENCY), nullptr);
    EXPECT_EQ(EndDialog(dialog, 1), 0);
}

TEST(QtDialog, MessagesPostedFromAnotherThreadReachTheProcedureOnTheGuiThread) {
    constexpr UINT kPing = WM_APP + 5;
    Harness h;
    h.script = [](HWND dialog) {
        std::thread poster([dialog] {
            PostMessageA(dialog, kPing, 11, 22);
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        poster.join();
        EXPECT_TRUE(QTest::qWaitFor([] { return current->ended; }, kWaitMs));
    };
    EXPECT_EQ(RunGeneratorDialog(h), IDOK);
    bool pinged = false;
    for (const Received &r : h.received) {
        EXPECT_TRUE(r.onGuiThread);
        if (r.message == kPing) {
            pinged = true;
            EXPECT_EQ(r.wParam, 11u);
            EXPECT_EQ(r.lParam, 22);
        }
    }
    EXPECT_TRUE(pinged);
}

TEST(QtDialog, PostsAndWritesFromAnotherThreadAfterTheDialogHaveNoEffect) {
    Harness first;
    HWND oldDialog = nullptr;
    HWND oldStatus = nullptr;
    first.script = [&](HWND dialog) {
        oldDialog = dialog;
        oldStatus = GetDlgItem(dialog, IDC_STATUS);
    };
    EXPECT_EQ(RunGeneratorDialog(first), kScriptDone);
    const std::size_t receivedByFirst = first.received.size();

    // Late posts arrive while another dialog is open: neither sees them.
    Harness second;
    second.script = [&](HWND dialog) {
        std::thread late([&] {
            PostMessageA(oldDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            PostMessageA(oldDialog, WM_APP, 1, 2);
            SetWindowTextA(oldStatus, "late");
        });
        late.join();
        DrainQueuedCalls();
        EXPECT_NE(ControlOf<QLabel>(dialog, IDC_STATUS)->text(), QStringLiteral("late"));
    };
    EXPECT_EQ(RunGeneratorDialog(second), kScriptDone);
    EXPECT_EQ(first.received.size(), receivedByFirst);
    EXPECT_TRUE(second.Commands().empty());
    for (const Received &r : second.received) {
        EXPECT_NE(r.message, WM_APP);
    }
}

TEST(QtDialog, StatusTextWrittenFromAnotherThreadArrivesWithoutWaiting) {
    Harness h;
    h.script = [](HWND dialog) {
        const HWND status = GetDlgItem(dialog, IDC_STATUS);
        std::thread writer([status] { EXPECT_EQ(SetWindowTextA(status, "PulseAudio"), 1); });
        writer.join();
        auto *label = ControlOf<QLabel>(dialog, IDC_STATUS);
        EXPECT_TRUE(QTest::qWaitFor(
            [label] { return label->text() == QStringLiteral("PulseAudio"); }, kWaitMs));
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(QtDialog, TheOwnerWindowNeverBecomesVisible) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = OwnerProc;
    windowClass.lpszClassName = "QtDialogOwner";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    constexpr DWORD kVisible = 0x10000000;
    const HWND owner =
        CreateWindowExA(0, "QtDialogOwner", "TAVREK", WS_OVERLAPPEDWINDOW | kVisible, CW_USEDEFAULT,
                        0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    QWidget *ownerWidget = qtui::WidgetOf(owner);
    Harness h;
    h.script = [&](HWND dialog) {
        EXPECT_TRUE(qtui::WidgetOf(dialog)->isVisible());
        EXPECT_FALSE(ownerWidget->isVisible());
    };
    EXPECT_EQ(RunGeneratorDialog(h, owner), kScriptDone);
    EXPECT_FALSE(ownerWidget->isVisible());
}

TEST(QtDialog, AMissingTemplateGivesMinusOneWithoutADialog) {
    Harness h;
    current = &h;
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, RecordingProc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(nullptr, "GENERATOR", nullptr, RecordingProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, RecordingProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(nullptr, u"GENERATOR", nullptr, RecordingProc, 0), -1);
    current = nullptr;
    EXPECT_TRUE(h.received.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The group box that holds each control, by its title; "" for the dialog.
const struct {
    int id;
    const char16_t *group;
} kGroupOf[] = {
    {IDOK, u""},
    {IDC_PICTURE, u""},
    {IDC_STATUS, u""},
    {IDC_FREQUENCY, u"Частота"},
    {IDC_FREQUENCY_PLUS_1000, u"Частота"},
    {IDC_FREQUENCY_PLUS_10, u"Частота"},
    {IDC_FREQUENCY_MINUS_1, u"Частота"},
    {IDC_AMPLITUDE, u"Амплитуда"},
    {IDC_AMPLITUDE_PLUS_10, u"Амплитуда"},
    {IDC_AMPLITUDE_MINUS_1, u"Амплитуда"},
    {IDC_SHAPE_SINE, u"Форма"},
    {IDC_SHAPE_RAMP, u"Форма"},
};

TEST(QtDialog, GroupBoxesHoldTheControlsInsideThem) {
    Harness h;
    h.script = [](HWND dialog) {
        QWidget *window = qtui::WidgetOf(dialog);
        for (const auto &row : kGroupOf) {
            SCOPED_TRACE(testing::Message() << "id " << row.id);
            QWidget *parent = qtui::WidgetOf(GetDlgItem(dialog, row.id))->parentWidget();
            const QString group = QString::fromUtf16(row.group);
            if (group.isEmpty()) {
                EXPECT_EQ(parent, window);
            } else {
                auto *box = qobject_cast<QGroupBox *>(parent);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->title(), group);
                EXPECT_EQ(box->parentWidget(), window);
            }
            // Still the template's own window, for the program's operations.
            EXPECT_EQ(GetParent(GetDlgItem(dialog, row.id)), dialog);
        }
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

// What a screen reader finds: each control as a child of its group box, the
// fields named after their groups (Qt names a control that has no name of its
// own after the group box that holds it), the two "+10" told apart by their
// groups, and no picture.
TEST(QtDialog, AccessibilityTreeHasTheGroupsAndNoDecoration) {
    Harness h;
    h.script = [](HWND dialog) {
        QAccessibleInterface *window =
            QAccessible::queryAccessibleInterface(qtui::WidgetOf(dialog));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->role(), QAccessible::Dialog);
        EXPECT_EQ(window->text(QAccessible::Name), QString::fromUtf16(u"Генератор"));
        QWidget *picture = qtui::WidgetOf(GetDlgItem(dialog, IDC_PICTURE));
        std::vector<QString> groups;
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface *child = window->child(i);
            ASSERT_NE(child, nullptr);
            EXPECT_NE(child->object(), picture);
            EXPECT_EQ(window->indexOfChild(child), i);
            if (child->role() == QAccessible::Grouping) {
                groups.push_back(child->text(QAccessible::Name));
            }
        }
        EXPECT_EQ(window->childCount(), 5);  // three groups, OK, the status line
        EXPECT_EQ(groups.size(), 3u);
        EXPECT_TRUE(picture->isVisible()) << "left out of the tree, not off the screen";

        for (const auto &row : kGroupOf) {
            if (row.id == IDC_PICTURE || row.group[0] == u'\0') {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "id " << row.id);
            QAccessibleInterface *control =
                QAccessible::queryAccessibleInterface(qtui::WidgetOf(GetDlgItem(dialog, row.id)));
            ASSERT_NE(control, nullptr);
            ASSERT_NE(control->parent(), nullptr);
            EXPECT_EQ(control->parent()->text(QAccessible::Name), QString::fromUtf16(row.group));
            EXPECT_GE(control->parent()->indexOfChild(control), 0);
        }
        for (int id : {IDC_FREQUENCY, IDC_AMPLITUDE}) {
            QAccessibleInterface *field =
                QAccessible::queryAccessibleInterface(qtui::WidgetOf(GetDlgItem(dialog, id)));
            EXPECT_EQ(field->role(), QAccessible::EditableText);
            EXPECT_EQ(field->text(QAccessible::Name), field->parent()->text(QAccessible::Name));
        }
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
}

// A press at a control's place reaches it, through the group box that holds
// it; a press on a group box's frame reaches nothing.
TEST(QtDialog, PressesReachTheControlsInsideGroupBoxes) {
    Harness h;
    h.script = [](HWND dialog) {
        QWidget *window = qtui::WidgetOf(dialog);
        for (int id : {IDC_AMPLITUDE_PLUS_10, IDC_FREQUENCY_PLUS_10, IDC_SHAPE_RAMP}) {
            const QWidget *button = qtui::WidgetOf(GetDlgItem(dialog, id));
            const QPoint at = button->mapTo(window, button->rect().center());
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        }
        const QWidget *box = qtui::WidgetOf(GetDlgItem(dialog, IDC_SHAPE_SINE))->parentWidget();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          box->mapTo(window, QPoint(box->width() / 2, box->height() - 3)));
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
    std::vector<int> clicked;
    for (const Received &r : h.Commands()) {
        clicked.push_back(LOWORD(r.wParam));
    }
    EXPECT_EQ(clicked,
              (std::vector<int>{IDC_AMPLITUDE_PLUS_10, IDC_FREQUENCY_PLUS_10, IDC_SHAPE_RAMP}));
}

// The annotation service: a control's own element takes a name and a
// description, which screen readers then read; nothing else is accepted.
TEST(QtDialog, AnnotationServiceNamesAndDescribesControls) {
    IAccPropServices *services = nullptr;
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAccPropServices, reinterpret_cast<LPVOID *>(&services)),
              S_OK);
    ASSERT_NE(services, nullptr);
    void *other = &other;
    EXPECT_EQ(
        CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices, &other),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(other, nullptr);
    const auto client = static_cast<DWORD>(OBJID_CLIENT);

    Harness h;
    HWND field = nullptr;
    h.script = [&](HWND dialog) {
        field = GetDlgItem(dialog, IDC_AMPLITUDE);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(qtui::WidgetOf(field));
        EXPECT_EQ(services->SetHwndPropStr(field, client, CHILDID_SELF, PROPID_ACC_NAME, u"Level"),
                  S_OK);
        EXPECT_EQ(services->SetHwndPropStr(field, client, CHILDID_SELF, PROPID_ACC_DESCRIPTION,
                                           u"Percent"),
                  S_OK);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Level"));
        EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("Percent"));
        // Not the control's own element, a property that cannot be given,
        // no text: refused, and the name stays.
        EXPECT_EQ(services->SetHwndPropStr(field, client, 1, PROPID_ACC_NAME, u"x"), E_INVALIDARG);
        EXPECT_EQ(services->SetHwndPropStr(field, 0, CHILDID_SELF, PROPID_ACC_NAME, u"x"),
                  E_INVALIDARG);
        EXPECT_EQ(services->SetHwndPropStr(field, client, CHILDID_SELF, IID_IUnknown, u"x"),
                  E_INVALIDARG);
        EXPECT_EQ(services->SetHwndPropStr(field, client, CHILDID_SELF, PROPID_ACC_NAME, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Level"));
        // Only on the user-interface thread.
        HRESULT fromThread = S_OK;
        std::thread other([&] {
            fromThread =
                services->SetHwndPropStr(field, client, CHILDID_SELF, PROPID_ACC_NAME, u"x");
        });
        other.join();
        EXPECT_EQ(fromThread, RPC_E_WRONG_THREAD);
    };
    EXPECT_EQ(RunGeneratorDialog(h), kScriptDone);
    // The dialog is gone, and its handles with it.
    EXPECT_EQ(services->SetHwndPropStr(field, client, CHILDID_SELF, PROPID_ACC_NAME, u"x"),
              E_INVALIDARG);
    services->Release();
}

}  // namespace

namespace res {
// Kinds by name in a failure's message.
void PrintTo(ControlKind kind, std::ostream *out) {
    static const char *const kNames[] = {"none", "push button", "group box", "edit",
                                         "text", "picture",     "other"};
    *out << kNames[static_cast<int>(kind)];
}
}  // namespace res

namespace {

// One reading of a template item for every layer: the kind the widget layer
// builds a control for (its window record and its widget) is the kind the
// screen-reader labels give the same item, and both are the kind the item's
// class and style say. The classes by ordinal and by name in any case, every
// picture style, group boxes, buttons, edits, texts and a class neither layer
// draws.
struct KindCase {
    const char *what;
    res::NameOrId windowClass;
    std::uint32_t style;
    qtui::ControlKind kind;
};

res::NameOrId ClassAtom(std::uint16_t atom) {
    return res::NameOrId{true, atom, {}};
}
res::NameOrId ClassName(std::u16string name) {
    return res::NameOrId{false, 0, std::move(name)};
}

bool WidgetShows(qtui::ControlKind kind, QWidget *widget) {
    using qtui::ControlKind;
    switch (kind) {
    case ControlKind::PushButton:
        return qobject_cast<QPushButton *>(widget) != nullptr;
    case ControlKind::GroupBox:
        return qobject_cast<QGroupBox *>(widget) != nullptr;
    case ControlKind::Edit:
        return qobject_cast<QLineEdit *>(widget) != nullptr;
    case ControlKind::Text:
    case ControlKind::Picture:
        return qobject_cast<QLabel *>(widget) != nullptr;
    case ControlKind::Other:
        return qobject_cast<QLabel *>(widget) == nullptr &&
               qobject_cast<QAbstractButton *>(widget) == nullptr &&
               qobject_cast<QGroupBox *>(widget) == nullptr &&
               qobject_cast<QLineEdit *>(widget) == nullptr;
    case ControlKind::None:
        break;
    }
    return false;
}

std::vector<qtui::ControlKind> builtKinds;
std::vector<bool> builtWidgetsMatch;
std::vector<KindCase> *builtCases = nullptr;

INT_PTR CALLBACK KindsProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) {
        return 0;
    }
    for (std::size_t i = 0; i < builtCases->size(); ++i) {
        const HWND control = GetDlgItem(dialog, static_cast<int>(100 + i));
        const qtui::WindowRecord *record = qtui::FindWindow(control);
        builtKinds.push_back(record != nullptr ? record->control : qtui::ControlKind::None);
        builtWidgetsMatch.push_back(record != nullptr &&
                                    WidgetShows(record->control, qtui::WidgetOf(control)));
    }
    EndDialog(dialog, kScriptDone);
    return 0;
}

TEST(QtDialog, WidgetsAndLabelsReadEachItemAsOneKind) {
    using qtui::ControlKind;
    std::vector<KindCase> cases = {
        {"push button by atom", ClassAtom(0x80), 0x0, ControlKind::PushButton},
        {"default push button", ClassAtom(0x80), 0x1, ControlKind::PushButton},
        {"push button by name", ClassName(u"BUTTON"), 0x0, ControlKind::PushButton},
        {"push button by lower-case name", ClassName(u"button"), 0x0, ControlKind::PushButton},
        {"group box by atom", ClassAtom(0x80), 0x7, ControlKind::GroupBox},
        {"group box by name", ClassName(u"Button"), 0x7, ControlKind::GroupBox},
        {"edit by atom", ClassAtom(0x81), 0x2000, ControlKind::Edit},
        {"edit by name", ClassName(u"EDIT"), 0x0, ControlKind::Edit},
        {"left text", ClassAtom(0x82), 0x0, ControlKind::Text},
        {"centred text", ClassAtom(0x82), 0x1, ControlKind::Text},
        {"right text", ClassAtom(0x82), 0x2, ControlKind::Text},
        {"simple text", ClassAtom(0x82), 0xB, ControlKind::Text},
        {"text without wrap", ClassAtom(0x82), 0xC, ControlKind::Text},
        {"text by name", ClassName(u"static"), 0x0, ControlKind::Text},
        {"notifying text", ClassAtom(0x82), 0x100, ControlKind::Text},
        {"icon", ClassAtom(0x82), 0x3, ControlKind::Picture},
        {"black rectangle", ClassAtom(0x82), 0x4, ControlKind::Picture},
        {"grey rectangle", ClassAtom(0x82), 0x5, ControlKind::Picture},
        {"white rectangle", ClassAtom(0x82), 0x6, ControlKind::Picture},
        {"black frame", ClassAtom(0x82), 0x7, ControlKind::Picture},
        {"grey frame", ClassAtom(0x82), 0x8, ControlKind::Picture},
        {"white frame", ClassAtom(0x82), 0x9, ControlKind::Picture},
        {"bitmap", ClassAtom(0x82), 0xE, ControlKind::Picture},
        {"bitmap by name", ClassName(u"STATIC"), 0xE, ControlKind::Picture},
        {"enhanced metafile", ClassAtom(0x82), 0xF, ControlKind::Picture},
        {"etched horizontal line", ClassAtom(0x82), 0x10, ControlKind::Picture},
        {"etched vertical line", ClassAtom(0x82), 0x11, ControlKind::Picture},
        {"etched frame", ClassAtom(0x82), 0x12, ControlKind::Picture},
        {"notifying icon", ClassAtom(0x82), 0x103, ControlKind::Picture},
        {"list box by atom", ClassAtom(0x83), 0x0, ControlKind::Other},
        {"class by another name", ClassName(u"BUTTONS"), 0x0, ControlKind::Other},
    };
    res::DialogTemplate dialogTemplate;
    dialogTemplate.style = 0x80000000 | 0x00C00000;  // WS_POPUP | WS_CAPTION
    dialogTemplate.cx = 200;
    dialogTemplate.cy = 200;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        res::DialogItem item;
        item.windowClass = cases[i].windowClass;
        item.style = cases[i].style | 0x10000000;  // WS_VISIBLE
        item.x = static_cast<std::int16_t>(2 + 6 * i);
        item.y = 2;
        item.cx = 5;
        item.cy = 5;
        item.id = static_cast<std::int32_t>(100 + i);
        item.text = res::NameOrId{false, 0, u"x"};
        dialogTemplate.items.push_back(item);
    }
    builtKinds.clear();
    builtWidgetsMatch.clear();
    builtCases = &cases;
    EXPECT_EQ(qtui::RunDialog(dialogTemplate, {}, nullptr, KindsProc, 0), kScriptDone);
    builtCases = nullptr;

    const std::vector<res::ControlLabel> labels = res::LabelControls(dialogTemplate);
    ASSERT_EQ(labels.size(), cases.size());
    ASSERT_EQ(builtKinds.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(labels[i].kind, cases[i].kind) << "the labels' reading";
        EXPECT_EQ(builtKinds[i], cases[i].kind) << "the widgets' reading";
        EXPECT_TRUE(builtWidgetsMatch[i]) << "a widget of its kind";
    }
}

}  // namespace
