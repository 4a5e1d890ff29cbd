// The entry of the Qt layer's tests: a headless QApplication (offscreen
// platform, a private runtime directory) around the GoogleTest run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

#include "platform/linux/window_table.h"

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char runtimeDir[] = "/tmp/tavrek-qt-test-XXXXXX";
    const bool haveDir = mkdtemp(runtimeDir) != nullptr;
    if (haveDir) {
        setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    char name[] = "qt_ui_tests";
    char *qtArgv[] = {name, nullptr};
    int result = 0;
    {
        QApplication application(qtArgc, qtArgv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
        qtui::DestroyAllWindows();
    }
    if (haveDir) {
        rmdir(runtimeDir);
    }
    return result;
}
