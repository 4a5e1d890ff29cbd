// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Window classes and the hidden top-level windows of the Qt layer: class
// registration, window creation, posted messages to a window procedure and the
// class icon as the program's window icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QTest>
#include <QThread>
#include <thread>
#include <vector>

#include "platform/linux/window_table.h"
#include "platform/winapi.h"
#include "resources/resource.h"

namespace {

constexpr int kWaitMs = 10000;

struct Delivered {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool onGuiThread;
};
std::vector<Delivered> delivered;

LRESULT CALLBACK RecordingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    delivered.push_back(
        {window, message, wParam, lParam, QThread::currentThread() == qApp->thread()});
    return DefWindowProcA(window, message, wParam, lParam);
}

WNDCLASSEXA ClassNamed(const char *name) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = RecordingWndProc;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    return windowClass;
}

HWND CreateOwner(const char *className, DWORD style) {
    return CreateWindowExA(0, className, "TAVREK", style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                           nullptr, nullptr, nullptr, nullptr);
}

TEST(QtWindows, RegisteringAClassAcceptsEachNameOnceAndRejectsBadRecords) {
    struct Case {
        const char *name;
        UINT size;
        bool registers;
    };
    const Case cases[] = {
        {"RegisterFirst", sizeof(WNDCLASSEXA), true},
        {"registerfirst", sizeof(WNDCLASSEXA), false},  // names compare without case
        {"RegisterSecond", sizeof(WNDCLASSEXA), true},
        {"RegisterBadSize", sizeof(WNDCLASSEXA) - 4, false},
        {"", sizeof(WNDCLASSEXA), false},
        {nullptr, sizeof(WNDCLASSEXA), false},
    };
    std::vector<ATOM> atoms;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        WNDCLASSEXA windowClass = ClassNamed(c.name);
        windowClass.cbSize = c.size;
        const ATOM atom = RegisterClassExA(&windowClass);
        EXPECT_EQ(atom != 0, c.registers);
        if (atom != 0) {
            atoms.push_back(atom);
        }
    }
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_NE(atoms[0], atoms[1]);
    EXPECT_EQ(RegisterClassExA(nullptr), 0);
}

TEST(QtWindows, CreatedWindowsStayHiddenWhateverTheStyle) {
    const WNDCLASSEXA windowClass = ClassNamed("HiddenOwner");
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    constexpr DWORD kVisible = 0x10000000;
    for (DWORD style : {WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW | kVisible}) {
        const HWND window = CreateOwner("hiddenowner", style);
        ASSERT_NE(window, nullptr);
        QWidget *widget = qtui::WidgetOf(window);
        ASSERT_NE(widget, nullptr);
        QApplication::processEvents();
        EXPECT_FALSE(widget->isVisible());
        char title[16];
        EXPECT_EQ(GetWindowTextA(window, title, sizeof title), 6);
        EXPECT_STREQ(title, "TAVREK");
        EXPECT_EQ(GetParent(window), nullptr);
    }
}

TEST(QtWindows, AWindowOfAnUnknownClassIsNotCreated) {
    EXPECT_EQ(CreateOwner("NeverRegistered", WS_OVERLAPPEDWINDOW), nullptr);
    EXPECT_EQ(CreateOwner(nullptr, WS_OVERLAPPEDWINDOW), nullptr);
}

TEST(QtWindows, PostedMessagesReachTheWindowProcedureOnTheGuiThread) {
    const WNDCLASSEXA windowClass = ClassNamed("PostTarget");
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    const HWND window = CreateOwner("PostTarget", WS_OVERLAPPEDWINDOW);
    ASSERT_NE(window, nullptr);
    delivered.clear();
    std::thread poster([window] { EXPECT_EQ(PostMessageA(window, WM_APP + 3, 5, 6), 1); });
    poster.join();
    ASSERT_TRUE(QTest::qWaitFor([] { return !delivered.empty(); }, kWaitMs));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].window, window);
    EXPECT_EQ(delivered[0].message, WM_APP + 3);
    EXPECT_EQ(delivered[0].wParam, 5u);
    EXPECT_EQ(delivered[0].lParam, 6);
    EXPECT_TRUE(delivered[0].onGuiThread);
}

TEST(QtWindows, TheClassIconsBecomeTheProgramsWindowIcon) {
    WNDCLASSEXA windowClass = ClassNamed("IconClass");
    windowClass.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN));
    windowClass.hIconSm = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN_SMALL));
    ASSERT_NE(windowClass.hIcon, nullptr);
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    // _NET_WM_ICON gets every size: HiDPI taskbars and Alt+Tab want 48 and more.
    for (const int side : {16, 32, 48, 64, 128}) {
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    }
}

TEST(QtWindows, CallsFromAnotherThreadFindNoWindow) {
    const WNDCLASSEXA windowClass = ClassNamed("ThreadedLookups");
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    const HWND window = CreateOwner("ThreadedLookups", WS_OVERLAPPEDWINDOW);
    ASSERT_NE(window, nullptr);
    std::thread other([window] {
        char buffer[8] = "x";
        EXPECT_EQ(GetWindowTextA(window, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(GetParent(window), nullptr);
        EXPECT_EQ(GetDlgItem(window, 1), nullptr);
        EXPECT_EQ(EndDialog(window, 1), 0);
        EXPECT_EQ(CreateOwner("ThreadedLookups", WS_OVERLAPPEDWINDOW), nullptr);
        EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_GENERATOR), nullptr, nullptr, 0),
                  -1);
    });
    other.join();
}

}  // namespace
