// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The Linux program when the refill timer's thread cannot be started: the
// whole start-up runs (Qt offscreen, SDL's disk driver as the device) with the
// timer layer refusing to start a thread, as a system without threads to spare
// would. The timer's creation must give identifier 0 instead of throwing, the
// program must show "Error setting timer" without an icon and no dialog, and
// WinMain must return 0, the program's exit code.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/audio_device.h"
#include "platform/linux/mm_timer.h"
#include "platform/linux/window_table.h"
#include "platform/winapi.h"
#include "ui/program.h"

namespace {

struct Box {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

TEST(StartFailure, TimerThreadThatCannotStartShowsTheBoxAndEndsWithZero) {
    std::vector<Box> boxes;
    int otherWindows = 0;
    bool watching = true;
    // Notes every modal window that comes up and closes it: a message box
    // with its OK button, anything else (the generator dialog) with Escape.
    std::function<void()> watch = [&] {
        if (!watching) {
            return;
        }
        if (QWidget *modal = QApplication::activeModalWidget(); modal != nullptr) {
            if (auto *box = qobject_cast<QMessageBox *>(modal); box != nullptr) {
                if (box->isVisible()) {
                    boxes.push_back({box->text(), box->icon()});
                    box->button(QMessageBox::Ok)->click();
                }
            } else if (modal->isVisible()) {
                ++otherWindows;
                QTest::keyClick(modal, Qt::Key_Escape);
            }
        }
        QTimer::singleShot(20, qApp, watch);
    };
    QTimer::singleShot(0, qApp, watch);

    mmtimer::FailThreadStarts(true);
    const auto instance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x00400000));
    const int exitCode = WinMain(instance, nullptr, const_cast<char *>(""), 1);
    mmtimer::FailThreadStarts(false);
    watching = false;

    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Error setting timer"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(otherWindows, 0) << "the generator dialog was shown";
}

}  // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // SDL's disk driver plays into a file: no sound server needed.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    char runtimeDir[] = "/tmp/tavrek-start-failure-XXXXXX";
    const bool haveDir = mkdtemp(runtimeDir) != nullptr;
    const std::string diskFile = std::string(haveDir ? runtimeDir : "/tmp") + "/disk.raw";
    if (haveDir) {
        setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    }
    setenv("SDL_DISKAUDIOFILE", diskFile.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    char name[] = "start_failure_tests";
    char *qtArgv[] = {name, nullptr};
    int result = 0;
    {
        QApplication application(qtArgc, qtArgv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
        qtui::DestroyAllWindows();
    }
    // As the program's entry does: the device left open on the failure path.
    waveout::ShutDown();
    if (haveDir) {
        unlink(diskFile.c_str());
        rmdir(runtimeDir);
    }
    return result;
}
