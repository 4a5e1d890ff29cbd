// The whole Linux program in-process (WinMain with the real dialog, engine,
// refill timer and SDL audio) against a sound device whose name is given on
// the command line: the status line shows the credits line at 34 s and the
// device's name at 36.5 s, about 35 s after the start. Escape then ends the
// dialog and WinMain returns 0. Run by the system tests with a private sound
// server; takes about 37 s.
#include <gtest/gtest.h>

#include <QApplication>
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

    std::string at34 = "(not read)", at36 = "(not read)";
    bool escapeSent = false;
    QTimer::singleShot(34000, [&] { at34 = StatusText(); });
    QTimer::singleShot(36500, [&] {
        at36 = StatusText();
        QWidget *dialog = QApplication::activeModalWidget();
        if (dialog != nullptr) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
            escapeSent = true;
        }
    });
    // If the dialog does not end, the test must not hang: stop the run.
    QTimer::singleShot(60000, [] {
        ADD_FAILURE() << "the dialog did not end 60 s after the start";
        std::_Exit(1);
    });

    const auto instance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x00400000));
    const int exitCode = WinMain(instance, nullptr, const_cast<char *>(""), 1);

    EXPECT_TRUE(escapeSent) << "no modal dialog at 36.5 s";
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(at34, std::string(kCreditsLine)) << "at 34 s the status line shows the credits";
    EXPECT_EQ(at36, expectedDeviceName) << "at 36.5 s the status line shows the device's name";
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
