// The Linux program's entry: starts Qt and calls WinMain as the Windows
// start-up would, with the program's instance. The program reads no command
// line or environment of its own, so Qt is given the program's name alone.
#include <QApplication>
#include <cstdint>

#include "platform/linux/audio_device.h"
#include "platform/linux/window_table.h"
#include "platform/winapi.h"
#include "ui/program.h"

int main() {
    int argc = 1;
    char name[] = "tavrek";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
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
    sdlaudio::ShutDown();
    return exitCode;
}
