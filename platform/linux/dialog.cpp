// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Modal dialogs from dialog templates over Qt Widgets: DialogBoxParamA,
// EndDialog and GetDlgItem, with the Windows dialog keyboard rules (Tab order
// from the template, Escape and the close button cancel, Return clicks the
// focused push button or gives OK) and the controls' notifications to the
// dialog procedure. The accessibility tree shows each control inside the
// group box that holds it and leaves decorative pictures out.
#include "platform/linux/dialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cstdint>

#include "platform/dialog_labels.h"
#include "platform/linux/icons.h"
#include "platform/linux/window_table.h"

namespace qtui {
namespace {

using namespace style;

// a * b / c rounded half away from zero, as Windows' MulDiv rounds.
int MulDiv(int a, int b, int c) {
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : -((-product + half) / c));
}

QString FromUtf16(const std::u16string &text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QRect ToPixels(const DialogBaseUnits &base, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, base.x, 4), MulDiv(y, base.y, 8), MulDiv(cx, base.x, 4),
                 MulDiv(cy, base.y, 8));
}

// The dialog window. Keys that the controls leave alone arrive here.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(Qt::WindowFlags flags) : QDialog(nullptr, flags) {}
    HWND handle = nullptr;
    bool centre = false;
    // Controls that only decorate: not presented to screen readers.
    std::vector<QPointer<QWidget>> decorations;

    bool IsDecoration(const QWidget *widget) const {
        return std::any_of(decorations.begin(), decorations.end(),
                           [widget](const QPointer<QWidget> &d) { return d == widget; });
    }

    // DS_CENTER: the whole window, frame included, in the middle of the
    // screen's work area.
    void MoveToCentre() {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            return;
        }
        const QRect work = screen->availableGeometry();
        const QSize size = frameGeometry().size();
        move(work.x() + (work.width() - size.width()) / 2,
             work.y() + (work.height() - size.height()) / 2);
    }

protected:
    // The frame's size is known once the window exists: centre again then.
    void showEvent(QShowEvent *event) override {
        QDialog::showEvent(event);
        if (centre && !event->spontaneous()) {
            MoveToCentre();
        }
    }

    void keyPressEvent(QKeyEvent *event) override {
        switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            DeliverToDialog(handle, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            event->accept();
            // A focused push button is clicked; anywhere else Return means OK.
            auto *button = qobject_cast<QPushButton *>(focusWidget());
            if (button != nullptr && button->isEnabled()) {
                button->click();
                return;
            }
            DeliverToDialog(handle, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(handle, IDOK)));
            return;
        }
        default:
            QWidget::keyPressEvent(event);
        }
    }

    // The caption's close button (or the window manager's close) does not
    // close the dialog: it becomes WM_CLOSE and, if the procedure leaves that
    // alone, the cancel command. Only EndDialog ends the dialog.
    void closeEvent(QCloseEvent *event) override {
        event->ignore();
        const HWND self = handle;
        if (DeliverToDialog(self, WM_CLOSE, 0, 0) == 0) {
            DeliverToDialog(self, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    }
};

// The dialog as screen readers see it: Qt's own presentation of a dialog,
// with the decorative controls left out of its children.
class DialogAccessible : public QAccessibleWidget {
public:
    explicit DialogAccessible(DialogWindow *dialog)
        : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    int childCount() const override { return static_cast<int>(Presented().size()); }

    QAccessibleInterface *child(int index) const override {
        const QList<QWidget *> children = Presented();
        if (index < 0 || index >= children.size()) {
            return nullptr;
        }
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override {
        if (child == nullptr || !child->object() || !child->object()->isWidgetType()) {
            return -1;
        }
        return static_cast<int>(Presented().indexOf(static_cast<QWidget *>(child->object())));
    }

private:
    QList<QWidget *> Presented() const {
        const auto *dialog = static_cast<const DialogWindow *>(widget());
        QList<QWidget *> presented;
        for (QObject *object : dialog->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child != nullptr && !child->isWindow() && !dialog->IsDecoration(child)) {
                presented.append(child);
            }
        }
        return presented;
    }
};

QAccessibleInterface *DialogAccessibleFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("QDialog")) {
        if (auto *dialog = dynamic_cast<DialogWindow *>(object)) {
            return new DialogAccessible(dialog);
        }
    }
    return nullptr;
}

// An edit field. With ES_NUMBER it takes only the digits 0 to 9 from the
// keyboard; shortcuts (paste among them) and control keys pass, so pasted
// text is not filtered.
class FieldEdit : public QLineEdit {
public:
    explicit FieldEdit(QWidget *parent, bool digitsOnly)
        : QLineEdit(parent), digitsOnly_(digitsOnly) {}

protected:
    void keyPressEvent(QKeyEvent *event) override {
        if (digitsOnly_ && (event->modifiers() &
                            (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
            const QString text = event->text();
            const bool typesOther = std::any_of(text.begin(), text.end(), [](QChar c) {
                return c.isPrint() && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
            });
            if (typesOther) {
                event->accept();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    bool digitsOnly_;
};

struct Control {
    QWidget *widget = nullptr;
    ControlKind kind = ControlKind::Other;
    bool tabStop = false;
    std::string text;  // kept for controls that do not show a text
};

void SetFocusPolicy(QWidget *widget, DWORD itemStyle) {
    widget->setFocusPolicy((itemStyle & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
}

const char kSunkenEdge[] =
    "QLineEdit { border: 1px solid; "
    "border-color: palette(dark) palette(light) palette(light) palette(dark); }";

Control MakeControl(const res::DialogItem &item, QWidget *dialog,
                    const std::vector<res::Entry> &resources, const DialogBaseUnits &base) {
    Control control;
    const QString text = item.text.isId ? QString() : FromUtf16(item.text.name);
    const QRect rect = ToPixels(base, item.x, item.y, item.cx, item.cy);
    const bool staticEdge = (item.exStyle & WS_EX_STATICEDGE) != 0;
    const std::uint16_t windowClass = item.windowClass.isId ? item.windowClass.id : 0;

    if (windowClass == 0x80 && (item.style & BS_TYPEMASK) == BS_GROUPBOX) {
        auto *group = new QGroupBox(text, dialog);
        // Like a Windows group box it takes no focus and no clicks: the
        // controls inside it become its children (PlaceInGroups) and get
        // their own clicks, and a press on the frame goes on to the dialog.
        group->setFocusPolicy(Qt::NoFocus);
        control.widget = group;
        control.kind = ControlKind::GroupBox;
    } else if (windowClass == 0x80) {
        auto *button = new QPushButton(text, dialog);
        // No button is a default button: Return is the dialog's business.
        button->setAutoDefault(false);
        button->setDefault(false);
        SetFocusPolicy(button, item.style);
        control.widget = button;
        control.kind = ControlKind::PushButton;
        control.tabStop = (item.style & WS_TABSTOP) != 0;
    } else if (windowClass == 0x81) {
        auto *edit = new FieldEdit(dialog, (item.style & ES_NUMBER) != 0);
        edit->setText(text);
        Qt::Alignment align = Qt::AlignLeft;
        if ((item.style & ES_CENTER) != 0) {
            align = Qt::AlignHCenter;
        } else if ((item.style & ES_RIGHT) != 0) {
            align = Qt::AlignRight;
        }
        edit->setAlignment(align | Qt::AlignVCenter);
        edit->setReadOnly((item.style & ES_READONLY) != 0);
        edit->setFrame(false);
        if (staticEdge) {
            edit->setStyleSheet(QString::fromLatin1(kSunkenEdge));
        }
        SetFocusPolicy(edit, item.style);
        control.widget = edit;
        control.kind = ControlKind::Edit;
        control.tabStop = (item.style & WS_TABSTOP) != 0;
    } else if (windowClass == 0x82 && (item.style & SS_TYPEMASK) == SS_BITMAP) {
        auto *picture = new QLabel(dialog);
        picture->setFocusPolicy(Qt::NoFocus);
        QRect at = rect;
        const res::Entry *entry =
            item.text.isId ? res::FindEntry(resources, res::kTypeBitmap, item.text.id) : nullptr;
        const std::optional<res::Bitmap> bitmap =
            entry != nullptr ? res::DecodeBitmap(entry->data) : std::nullopt;
        if (bitmap && bitmap->width > 0 && bitmap->height > 0 &&
            bitmap->rgb.size() == static_cast<std::size_t>(bitmap->width) *
                                      static_cast<std::size_t>(bitmap->height) * 3) {
            const QImage image(bitmap->rgb.data(), bitmap->width, bitmap->height, bitmap->width * 3,
                               QImage::Format_RGB888);
            picture->setPixmap(QPixmap::fromImage(image.copy()));
            // The picture control takes the bitmap's own size.
            at.setSize(QSize(bitmap->width, bitmap->height));
        }
        picture->setGeometry(at);
        control.widget = picture;
        control.kind = ControlKind::Picture;
        return control;
    } else if (windowClass == 0x82) {
        auto *label = new QLabel(dialog);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setFocusPolicy(Qt::NoFocus);
        const DWORD type = item.style & SS_TYPEMASK;
        Qt::Alignment align = Qt::AlignLeft;
        if (type == SS_CENTER) {
            align = Qt::AlignHCenter;
        } else if (type == SS_RIGHT) {
            align = Qt::AlignRight;
        }
        label->setAlignment(align | Qt::AlignTop);
        // SS_LEFTNOWORDWRAP: one line, clipped at the right edge.
        label->setWordWrap(type == 0 || type == SS_CENTER || type == SS_RIGHT);
        if (staticEdge) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth(1);
        }
        control.widget = label;
        control.kind = ControlKind::Text;
    } else {
        // A class this layer does not draw: an empty placeholder that still
        // has its id, its place and its text.
        control.widget = new QWidget(dialog);
        control.widget->setFocusPolicy(Qt::NoFocus);
        control.text = text.toStdString();
        control.kind = ControlKind::Other;
    }
    control.widget->setGeometry(rect);
    return control;
}

Qt::WindowFlags DialogFlags(DWORD dialogStyle) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if ((dialogStyle & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
        if ((dialogStyle & WS_SYSMENU) != 0) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if ((dialogStyle & WS_MINIMIZEBOX) != 0) {
                flags |= Qt::WindowMinimizeButtonHint;
            }
            if ((dialogStyle & WS_MAXIMIZEBOX) != 0) {
                flags |= Qt::WindowMaximizeButtonHint;
            }
        }
    }
    return flags;
}

// Group boxes hold the controls inside them, as a screen reader reads a
// dialog: each control that a group box's rectangle holds (LabelControls)
// becomes the group box's child widget, at the same place on the screen, so
// that the accessibility tree shows it as part of that group, where Qt also
// relates it to the group's title. A control that would not fit inside the
// group box's widget (a picture larger than its template rectangle) stays
// where it is. Decorative controls are left out of the tree.
void PlaceInGroups(const res::DialogTemplate &dialogTemplate, const std::vector<HWND> &children,
                   DialogWindow *dialog) {
    const std::vector<res::ControlLabel> labels = res::LabelControls(dialogTemplate);
    std::vector<QRect> inDialog;
    for (HWND child : children) {
        inDialog.push_back(WidgetOf(child)->geometry());
    }
    for (std::size_t i = 0; i < children.size() && i < labels.size(); ++i) {
        QWidget *widget = WidgetOf(children[i]);
        if (labels[i].decoration) {
            dialog->decorations.emplace_back(widget);
            continue;
        }
        const int group = labels[i].group;
        if (group < 0 || static_cast<std::size_t>(group) >= children.size()) {
            continue;
        }
        const QRect box = inDialog[static_cast<std::size_t>(group)];
        if (!box.contains(inDialog[i])) {
            continue;
        }
        const bool hidden = widget->isHidden();
        widget->setParent(WidgetOf(children[static_cast<std::size_t>(group)]));
        widget->move(inDialog[i].topLeft() - box.topLeft());
        widget->setHidden(hidden);
    }
}

void EndModalLoop(WindowRecord &record) {
    if (auto *dialog = qobject_cast<QDialog *>(record.widget.data())) {
        dialog->done(0);
    }
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont &font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QFont DialogFont(const res::DialogTemplate &dialogTemplate) {
    // The Windows dialog fonts do not exist here; DejaVu Sans does and shows
    // Cyrillic.
    static const char16_t *const kWindowsFaces[] = {u"MS Sans Serif",  u"MS Shell Dlg",
                                                    u"MS Shell Dlg 2", u"Microsoft Sans Serif",
                                                    u"Tahoma",         u"Segoe UI"};
    QString face = QStringLiteral("DejaVu Sans");
    int points = 8;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
    if ((dialogTemplate.style & DS_SETFONT) != 0) {
        const QString named = FromUtf16(dialogTemplate.typeface);
        const bool windowsFace =
            std::any_of(std::begin(kWindowsFaces), std::end(kWindowsFaces), [&](const char16_t *f) {
                return named.compare(QString::fromUtf16(f), Qt::CaseInsensitive) == 0;
            });
        if (!named.isEmpty() && !windowsFace) {
            face = named;
        }
        if (dialogTemplate.pointSize > 0 && dialogTemplate.pointSize < 100) {
            points = dialogTemplate.pointSize;
        }
        if (dialogTemplate.weight > 0) {
            weight = static_cast<QFont::Weight>(std::clamp<int>(dialogTemplate.weight, 1, 1000));
        }
        italic = dialogTemplate.italic;
    }
    QFont font(face, points, weight, italic);
    return font;
}

INT_PTR DeliverToDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord *record = FindWindow(dialog);
    if (record == nullptr || record->kind != WindowKind::Dialog || record->dialogProc == nullptr) {
        return 0;
    }
    const DLGPROC proc = record->dialogProc;
    ++record->depth;
    const INT_PTR result = proc(dialog, message, wParam, lParam);
    record = FindWindow(dialog);
    if (record == nullptr) {
        return result;
    }
    --record->depth;
    // EndDialog only marks the dialog; its modal loop ends once the procedure
    // has returned from the outermost call.
    if (record->depth == 0 && record->ended) {
        EndModalLoop(*record);
    }
    return result;
}

INT_PTR RunDialog(const res::DialogTemplate &dialogTemplate,
                  const std::vector<res::Entry> &resources, HWND owner, DLGPROC dialogProc,
                  LPARAM initParam) {
    if (!OnGuiThread()) {
        return -1;
    }
    static const bool accessibleDialogs =
        (QAccessible::installFactory(DialogAccessibleFactory), true);
    (void)accessibleDialogs;
    const QFont font = DialogFont(dialogTemplate);
    const DialogBaseUnits base = BaseUnitsOf(font);

    auto *dialog = new DialogWindow(DialogFlags(dialogTemplate.style));
    dialog->setFont(font);
    dialog->setWindowTitle(FromUtf16(dialogTemplate.caption));
    const QRect frame =
        ToPixels(base, dialogTemplate.x, dialogTemplate.y, dialogTemplate.cx, dialogTemplate.cy);
    dialog->setFixedSize(frame.size());
    dialog->centre = (dialogTemplate.style & DS_CENTER) != 0;
    if (dialog->centre) {
        dialog->MoveToCentre();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        dialog->move(screen->availableGeometry().topLeft() + frame.topLeft());
    }

    WindowRecord dialogRecord;
    dialogRecord.kind = WindowKind::Dialog;
    dialogRecord.widget = dialog;
    // Only a pop-up dialog names its owner as its parent, as on Windows.
    dialogRecord.parent =
        (dialogTemplate.style & WS_POPUP) != 0 && FindWindow(owner) != nullptr ? owner : nullptr;
    dialogRecord.dialogProc = dialogProc;
    const HWND handle = AddWindow(std::move(dialogRecord));
    dialog->handle = handle;

    std::vector<HWND> children;
    std::vector<QWidget *> focusChain;
    HWND firstTabStop = nullptr;
    QWidget *firstTabStopWidget = nullptr;
    for (const res::DialogItem &item : dialogTemplate.items) {
        Control control = MakeControl(item, dialog, resources, base);
        QWidget *widget = control.widget;
        widget->setFont(font);
        widget->setVisible((item.style & WS_VISIBLE) != 0);
        widget->setEnabled((item.style & WS_DISABLED) == 0);

        WindowRecord record;
        record.kind = WindowKind::Control;
        record.control = control.kind;
        record.widget = widget;
        record.parent = handle;
        record.id = item.id;
        record.text = control.text;
        const HWND child = AddWindow(std::move(record));
        children.push_back(child);

        const int id = item.id;
        if (control.kind == ControlKind::PushButton) {
            QObject::connect(static_cast<QPushButton *>(widget), &QPushButton::clicked, widget,
                             [handle, child, id] {
                                 DeliverToDialog(handle, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                                 reinterpret_cast<LPARAM>(child));
                             });
        } else if (control.kind == ControlKind::Edit) {
            // The user's edits; SetWindowTextA sends its own notification.
            QObject::connect(static_cast<QLineEdit *>(widget), &QLineEdit::textEdited, widget,
                             [handle, child, id] {
                                 DeliverToDialog(handle, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                                                 reinterpret_cast<LPARAM>(child));
                             });
        }
        if (widget->focusPolicy() != Qt::NoFocus) {
            focusChain.push_back(widget);
        }
        if (control.tabStop && firstTabStop == nullptr && widget->isVisibleTo(dialog) &&
            widget->isEnabled()) {
            firstTabStop = child;
            firstTabStopWidget = widget;
        }
    }
    PlaceInGroups(dialogTemplate, children, dialog);
    // Template order is z-order, first on top: lowering each in turn leaves
    // the first one uppermost (among the controls of the same group box).
    for (HWND child : children) {
        WidgetOf(child)->lower();
    }
    // Template order is also the Tab order.
    for (std::size_t i = 1; i < focusChain.size(); ++i) {
        QWidget::setTabOrder(focusChain[i - 1], focusChain[i]);
    }
    FindWindow(handle)->children = children;

    const INT_PTR focus =
        DeliverToDialog(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
    if (!FindWindow(handle)->ended) {
        if (focus != 0 && firstTabStopWidget != nullptr) {
            firstTabStopWidget->setFocus(Qt::TabFocusReason);
        }
        dialog->exec();
    }
    const INT_PTR result = FindWindow(handle)->result;

    // The dialog is gone before DialogBoxParamA returns: every handle of it
    // is dead from here on.
    for (HWND child : children) {
        RemoveWindow(child);
    }
    RemoveWindow(handle);
    delete dialog;
    return result;
}

}  // namespace qtui

using namespace qtui;

namespace {

// The template is numbered; the dialog's texts come from it as UTF-16 either
// way, so the 8-bit and the wide operation run the same dialog.
INT_PTR RunNumberedDialog(const void *templateName, HWND owner, DLGPROC dialogProc,
                          LPARAM initParam) {
    if (!OnGuiThread() || !IS_INTRESOURCE(templateName)) {
        return -1;
    }
    const std::vector<res::Entry> &resources = res::ProgramEntries();
    const auto id = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(templateName));
    const res::Entry *entry = res::FindEntry(resources, res::kTypeDialog, id);
    if (entry == nullptr) {
        return -1;
    }
    const std::optional<res::DialogTemplate> dialogTemplate =
        res::ParseDialogTemplateEx(entry->data);
    if (!dialogTemplate) {
        return -1;
    }
    return RunDialog(*dialogTemplate, resources, owner, dialogProc, initParam);
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam) {
    return RunNumberedDialog(templateName, owner, dialogProc, initParam);
}

INT_PTR DialogBoxParamW(HINSTANCE, LPCWSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam) {
    return RunNumberedDialog(templateName, owner, dialogProc, initParam);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!OnGuiThread()) {
        return 0;
    }
    WindowRecord *record = FindWindow(dialog);
    if (record == nullptr || record->kind != WindowKind::Dialog) {
        return 0;
    }
    record->ended = true;
    record->result = result;
    if (record->depth == 0) {
        EndModalLoop(*record);
    }
    return 1;
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!OnGuiThread()) {
        return nullptr;
    }
    const WindowRecord *record = FindWindow(dialog);
    if (record == nullptr || record->kind != WindowKind::Dialog) {
        return nullptr;
    }
    for (HWND child : record->children) {
        const WindowRecord *item = FindWindow(child);
        if (item != nullptr && item->id == id) {
            return child;
        }
    }
    return nullptr;
}
