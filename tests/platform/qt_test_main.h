// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The entry of the test programs that need a running Qt layer: a headless
// QApplication (offscreen platform, a private runtime directory that is
// removed afterwards) around the GoogleTest run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "platform/linux/window_table.h"

// Runs the tests of the program `name`. `prepare`, when given, is called with
// the runtime directory before the application starts (a place for files the
// run writes; removed with it).
template <typename Prepare>
int RunQtTests(int argc, char **argv, const char *name, Prepare prepare) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    const bool haveDir = mkdtemp(pattern.data()) != nullptr;
    const std::string runtimeDir = haveDir ? pattern : "/tmp";
    if (haveDir) {
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    }
    prepare(runtimeDir);
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    std::string programName = name;
    char *qtArgv[] = {programName.data(), nullptr};
    int result = 0;
    {
        QApplication application(qtArgc, qtArgv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
        qtui::DestroyAllWindows();
    }
    if (haveDir) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir, ignored);
    }
    return result;
}

inline int RunQtTests(int argc, char **argv, const char *name) {
    return RunQtTests(argc, argv, name, [](const std::string &) {});
}
