// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The entry of the Qt layer's tests: a headless QApplication (offscreen
// platform, a private runtime directory) around the GoogleTest run.
#include "tests/platform/qt_test_main.h"

int main(int argc, char **argv) {
    return RunQtTests(argc, argv, "qt_ui_tests");
}
