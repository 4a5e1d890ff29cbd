// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The Linux program's entry: starts Qt and calls WinMain as the Windows
// start-up would, with the program's instance. The program reads no command
// line or environment of its own, so Qt is given the program's name alone.
// When Qt cannot open a display it would abort the process; the program says
// so in one line instead and ends with a non-zero status.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>

#include "platform/linux/audio_device.h"
#include "platform/linux/window_table.h"
#include "platform/winapi.h"
#include "ui/program.h"

namespace {

QtMessageHandler defaultHandler = nullptr;
// What Qt's platform plugins said while the application was being made: held
// back, and shown only when the start goes on. The first of them names the
// reason when the display cannot be opened.
QStringList platformMessages;

void StartupMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtFatalMsg) {
        if (QByteArray(context.category != nullptr ? context.category : "").startsWith("qt.qpa")) {
            platformMessages.append(message);
            return;
        }
        if (defaultHandler != nullptr) {
            defaultHandler(type, context, message);
        }
        return;
    }
    const QString reason = platformMessages.isEmpty() ? message : platformMessages.first();
    std::fprintf(stderr, "tavrek: cannot open a display: %s\n",
                 reason.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    _exit(1);
}

}  // namespace

int main() {
    int argc = 1;
    char name[] = "tavrek";
    char *argv[] = {name, nullptr};
    defaultHandler = qInstallMessageHandler(StartupMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(defaultHandler);
    for (const QString &message : platformMessages) {
        qWarning("%s", qUtf8Printable(message));
    }
    // Desktops match the windows to the installed tavrek.desktop by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrek"));
    // The dialog's modal loop is the only loop; closing it must not quit Qt.
    QApplication::setQuitOnLastWindowClosed(false);
    // The address where Windows loads a program, as a fixed, non-null instance.
    const auto instance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x00400000));
    const int exitCode = WinMain(instance, nullptr, const_cast<char *>(""), 1);
    // The owner window lasts until the program ends, and goes with Qt.
    qtui::DestroyAllWindows();
    // The sound server hears the program leave rather than finding it gone.
    waveout::ShutDown();
    return exitCode;
}
