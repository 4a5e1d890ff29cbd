// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The whole Linux program in-process (WinMain with the real dialog, engine,
// refill timer and SDL audio) against a sound device whose name is given on
// the command line: the status line shows the credits line, then, about 35 s
// after the start, the device's name. Escape then ends the dialog and WinMain
// returns 0. Run by the system tests with a private sound server; takes about
// 36 s.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/winapi.h"
#include "ui/generator_dialog.h"
#include "ui/program.h"

namespace {

std::string expectedDeviceName;

std::string StatusText() {
    const HWND status = statusLine.load();
    if (status == nullptr) {
        return "(no status line)";
    }
    char text[100] = {};
    GetWindowTextA(status, text, sizeof text);
    return text;
}

TEST(StatusLine, ShowsTheDeviceNameAboutThirtyFiveSecondsAfterTheStart) {
    int argc = 1;
    char name[] = "tavrek";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // The status line is read every 100 ms from 1 s on; the first text that
    // differs from the first one read, and when it came, end the run.
    QElapsedTimer clock;
    clock.start();
    std::string first, changedTo;
    qint64 changedAt = -1;
    bool escapeSent = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::string text = StatusText();
        if (first.empty()) {
            first = text;
        } else if (text != first && changedAt < 0) {
            changedAt = clock.elapsed();
            changedTo = text;
        }
        if (changedAt >= 0 || clock.elapsed() > 40000) {
            poll.stop();
            QWidget *dialog = QApplication::activeModalWidget();
            if (dialog != nullptr) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dialog, &escape);
                escapeSent = true;
            }
        }
    });
    QTimer::singleShot(1000, [&] { poll.start(); });
    // If the dialog does not end, the test must not hang: stop the run.
    QTimer::singleShot(60000, [] {
        ADD_FAILURE() << "the dialog did not end 60 s after the start";
        std::_Exit(1);
    });

    const auto instance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x00400000));
    const int exitCode = WinMain(instance, nullptr, const_cast<char *>(""), 1);

    EXPECT_TRUE(escapeSent) << "no modal dialog to close";
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(first, std::string(kCreditsLine)) << "at 1 s the status line shows the credits";
    EXPECT_EQ(changedTo, expectedDeviceName) << "the status line's next text is the device's name";
    // The 70th tick of the 500 ms timer, which starts after this clock.
    EXPECT_GE(changedAt, 34900) << "the name came too early";
    EXPECT_LE(changedAt, 38000) << "the name came too late";
    std::printf("status line: \"%s\" at %.1f s, then \"%s\"\n", first.c_str(),
                static_cast<double>(changedAt) / 1000.0, changedTo.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: status_line_check DEVICE-NAME\n");
        return 2;
    }
    expectedDeviceName = argv[1];
    return RUN_ALL_TESTS();
}
