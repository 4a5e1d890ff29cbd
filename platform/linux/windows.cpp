// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The handle table and the window operations of the Qt layer: window texts,
// parents, posted messages, window classes and the hidden top-level windows
// that CreateWindowExA makes.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/linux/icons.h"
#include "platform/linux/window_table.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace qtui {
namespace {

// Handles start well above 0 and small integers and step by 4, like
// Windows' own, and a number once given out is never given out again.
std::uintptr_t nextHandle = 0x10010;
std::map<std::uintptr_t, WindowRecord> windows;

struct WindowClass {
    std::string name;  // lower-case: class names compare without case
    ATOM atom = 0;
    WNDPROC windowProc = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
};
std::vector<WindowClass> classes;
ATOM nextAtom = 0xC000;

std::uintptr_t Key(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

std::string LowerAscii(const char *text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

const WindowClass *FindClass(LPCSTR name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const WindowClass &c : classes) {
        if (IS_INTRESOURCE(name) ? c.atom == reinterpret_cast<std::uintptr_t>(name)
                                 : c.name == LowerAscii(name)) {
            return &c;
        }
    }
    return nullptr;
}

// The Qt property that holds a window's text: a control's own where it shows
// one, the title of any other window; null for a control that shows none (a
// picture), whose text its record keeps.
const char *TextProperty(ControlKind control) {
    switch (control) {
    case ControlKind::PushButton:
    case ControlKind::Edit:
    case ControlKind::Text:
        return "text";
    case ControlKind::GroupBox:
        return "title";
    case ControlKind::Picture:
    case ControlKind::Other:
        return nullptr;
    case ControlKind::None:
        break;
    }
    return "windowTitle";
}

QString TextOf(const WindowRecord &record) {
    const char *property = TextProperty(record.control);
    if (property == nullptr) {
        return QString::fromUtf8(record.text);
    }
    return record.widget->property(property).toString();
}

void SetTextOf(WindowRecord &record, const QString &text) {
    const char *property = TextProperty(record.control);
    if (property == nullptr) {
        record.text = text.toStdString();
        return;
    }
    record.widget->setProperty(property, text);
}

// Sets a window's text on the GUI thread; an edit field then tells its dialog
// at once (EN_CHANGE), so that a dialog procedure that writes a field is
// entered again, nested, as on Windows.
BOOL SetTextNow(HWND window, const QString &text) {
    WindowRecord *record = FindWindow(window);
    if (record == nullptr) {
        return 0;
    }
    SetTextOf(*record, text);
    if (record->control == ControlKind::Edit) {
        const HWND dialog = record->parent;
        const int id = record->id;
        DeliverToDialog(dialog, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                        reinterpret_cast<LPARAM>(window));
    }
    return 1;
}

// The class's icons, every image of both, become the program's window icon.
void UseClassIcons(HICON icon, HICON smallIcon) {
    QIcon windowIcon;
    for (HICON h : {icon, smallIcon}) {
        for (const res::IconImage &image : res::IconImages(h)) {
            if (image.width <= 0 || image.height <= 0 ||
                image.rgba.size() != static_cast<std::size_t>(image.width) *
                                         static_cast<std::size_t>(image.height) * 4) {
                continue;
            }
            const QImage picture(image.rgba.data(), image.width, image.height, image.width * 4,
                                 QImage::Format_RGBA8888);
            windowIcon.addPixmap(QPixmap::fromImage(picture.copy()));
        }
    }
    if (!windowIcon.isNull()) {
        QApplication::setWindowIcon(windowIcon);
    }
}

void DeliverPosted(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord *record = FindWindow(window);
    if (record == nullptr) {
        return;
    }
    if (record->kind == WindowKind::Dialog) {
        DeliverToDialog(window, message, wParam, lParam);
    } else if (record->kind == WindowKind::Window && record->windowProc != nullptr) {
        record->windowProc(window, message, wParam, lParam);
    }
}

}  // namespace

bool OnGuiThread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

HWND AddWindow(WindowRecord record) {
    const std::uintptr_t key = nextHandle;
    nextHandle += 4;
    windows.emplace(key, std::move(record));
    return reinterpret_cast<HWND>(key);
}

WindowRecord *FindWindow(HWND window) {
    auto it = windows.find(Key(window));
    if (it == windows.end() || it->second.widget.isNull()) {
        return nullptr;
    }
    return &it->second;
}

void RemoveWindow(HWND window) {
    windows.erase(Key(window));
}

void DestroyAllWindows() {
    if (!OnGuiThread()) {
        return;
    }
    // Dialogs are destroyed by their own runs; what remains are top-level
    // windows, which own no other entry of the table.
    std::vector<QPointer<QWidget>> remaining;
    for (auto &[key, record] : windows) {
        if (record.kind == WindowKind::Window) {
            remaining.push_back(record.widget);
        }
    }
    for (auto it = windows.begin(); it != windows.end();) {
        it = it->second.kind == WindowKind::Window ? windows.erase(it) : std::next(it);
    }
    for (QPointer<QWidget> &widget : remaining) {
        delete widget.data();
    }
}

QWidget *WidgetOf(HWND window) {
    if (!OnGuiThread()) {
        return nullptr;
    }
    WindowRecord *record = FindWindow(window);
    return record != nullptr ? record->widget.data() : nullptr;
}

}  // namespace qtui

using namespace qtui;

HWND GetParent(HWND window) {
    if (!OnGuiThread()) {
        return nullptr;
    }
    WindowRecord *record = FindWindow(window);
    if (record == nullptr || FindWindow(record->parent) == nullptr) {
        return nullptr;
    }
    return record->parent;
}

// The 8-bit texts of this layer are UTF-8: a text is cut where it would not
// fit, at the start of the character that does not.
int GetWindowTextA(HWND window, LPSTR buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (!OnGuiThread()) {
        return 0;
    }
    const WindowRecord *record = FindWindow(window);
    if (record == nullptr) {
        return 0;
    }
    const QByteArray utf8 = TextOf(*record).toUtf8();
    const std::string_view bytes =
        Utf8Prefix(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                   static_cast<std::size_t>(bufferMax - 1));
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

// At most bufferMax - 1 UTF-16 units and a NUL, as Windows copies them.
int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    buffer[0] = u'\0';
    if (!OnGuiThread()) {
        return 0;
    }
    const WindowRecord *record = FindWindow(window);
    if (record == nullptr) {
        return 0;
    }
    const QString text = TextOf(*record);
    const std::size_t length =
        std::min(static_cast<std::size_t>(text.size()), static_cast<std::size_t>(bufferMax - 1));
    std::memcpy(buffer, text.utf16(), length * sizeof(WCHAR));
    buffer[length] = u'\0';
    return static_cast<int>(length);
}

namespace {

BOOL SetText(HWND window, QString text) {
    if (OnGuiThread()) {
        return SetTextNow(window, text);
    }
    // From another thread: hand the text to the GUI thread without waiting;
    // by the time it arrives the window may be gone, and then nothing happens.
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        return 0;
    }
    QMetaObject::invokeMethod(
        app, [window, text = std::move(text)] { SetTextNow(window, text); }, Qt::QueuedConnection);
    return 1;
}

}  // namespace

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    return SetText(window, QString::fromUtf8(text != nullptr ? text : ""));
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    return SetText(window, text != nullptr ? QString::fromUtf16(text) : QString());
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Callable from any thread and never waits: the message travels to the GUI
    // thread, which alone looks the handle up, and is dropped if the window is
    // gone by then.
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        return 0;
    }
    QMetaObject::invokeMethod(
        app, [=] { DeliverPosted(window, message, wParam, lParam); }, Qt::QueuedConnection);
    return 1;
}

ATOM RegisterClassExA(const WNDCLASSEXA *windowClass) {
    if (!OnGuiThread() || windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
        windowClass->lpszClassName == nullptr || IS_INTRESOURCE(windowClass->lpszClassName) ||
        windowClass->lpszClassName[0] == '\0' || FindClass(windowClass->lpszClassName) != nullptr) {
        return 0;
    }
    WindowClass c;
    c.name = LowerAscii(windowClass->lpszClassName);
    c.atom = nextAtom++;
    c.windowProc = windowClass->lpfnWndProc;
    c.icon = windowClass->hIcon;
    c.smallIcon = windowClass->hIconSm;
    classes.push_back(c);
    UseClassIcons(c.icon, c.smallIcon);
    return c.atom;
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR title, DWORD, int, int, int, int, HWND, HMENU,
                     HINSTANCE, LPVOID) {
    if (!OnGuiThread()) {
        return nullptr;
    }
    const WindowClass *c = FindClass(className);
    if (c == nullptr) {
        return nullptr;
    }
    // A top-level widget that is never shown, whatever style or show state
    // the caller asks for: it exists to own dialogs.
    auto *widget = new QWidget(nullptr);
    widget->setWindowTitle(QString::fromUtf8(title != nullptr ? title : ""));
    WindowRecord record;
    record.kind = WindowKind::Window;
    record.widget = widget;
    record.windowProc = c->windowProc;
    return AddWindow(std::move(record));
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}
