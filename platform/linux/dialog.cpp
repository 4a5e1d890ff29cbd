// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Modal dialogs from dialog templates over Qt Widgets: DialogBoxParamA,
// EndDialog and GetDlgItem, with the Windows dialog keyboard rules (Tab order
// from the template, Escape and the close button cancel, Return clicks the
// focused push button or gives OK) and the controls' notifications to the
// dialog procedure. The push button with the focus is drawn as the default
// button, and OK while the focus is elsewhere, as Windows' dialog manager
// draws it. Group frames, sunken edges and the picture are drawn here, not by
// the Qt style, so that they stand where the template puts them in any style
// and at any scale. The accessibility tree shows each control inside the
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
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QShowEvent>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/dialog_labels.h"
#include "platform/linux/icons.h"
#include "platform/linux/window_table.h"

namespace qtui {
namespace {

using namespace style;
using namespace res::tmpl;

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

    // The focus shows from the start, as in a dialog that the keyboard
    // opened: Qt's styles draw it only once a key has moved the focus, and
    // Qt forgets that when the window is activated.
    void changeEvent(QEvent *event) override {
        QDialog::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusShown_) {
            focusShown_ = true;
            setAttribute(Qt::WA_KeyboardFocusChange);
            if (QWidget *focus = focusWidget()) {
                focus->update();
            }
        }
    }

    bool focusShown_ = false;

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

// WCAG's relative luminance and contrast ratio, to choose edge colours that
// stand out from the window's background in any palette.
double Luminance(const QColor &colour) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double Contrast(const QColor &a, const QColor &b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Of the candidates, the first that stands out enough from the background,
// else the one that stands out most.
QColor Standing(const QColor &background, std::initializer_list<QColor> candidates) {
    constexpr double kVisible = 1.4;
    QColor best = *candidates.begin();
    for (const QColor &c : candidates) {
        if (Contrast(c, background) >= kVisible) {
            return c;
        }
        if (Contrast(c, background) > Contrast(best, background)) {
            best = c;
        }
    }
    return best;
}

// WS_EX_STATICEDGE: a one-pixel sunken edge, its upper and left lines darker
// than the window's background. The lower and right lines are lighter than
// the background on a dark palette; on a light one a lighter line would
// vanish into it (and into the field's white), so they are a lighter shade
// of the shadow there. Every line stands out from the background.
void DrawStaticEdge(QWidget *widget) {
    const QPalette &palette = widget->palette();
    const QColor background = palette.color(QPalette::Window);
    const bool darkScheme = background.lightness() < 128;
    const QColor shadow = Standing(
        background, {palette.color(QPalette::Dark), palette.color(QPalette::Shadow), Qt::black});
    const QColor lit =
        darkScheme
            ? Standing(background, {palette.color(QPalette::Light),
                                    palette.color(QPalette::Midlight), background.lighter(200)})
            : Standing(background, {palette.color(QPalette::Mid), palette.color(QPalette::Dark)});
    QPainter painter(widget);
    const QRect r = widget->rect();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), shadow);
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), shadow);
    painter.fillRect(QRect(r.left() + 1, r.bottom(), r.width() - 1, 1), lit);
    painter.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 1), lit);
}

// A group box as Windows draws one: an etched frame whose top line runs
// through the middle of the title, the title on the window's background.
// Qt styles differ (Fusion puts the title above a panel whose top border runs
// where the template has the first control), so the frame is drawn here.
class GroupFrame : public QGroupBox {
public:
    GroupFrame(const QString &title, QWidget *parent) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const QPalette &palette = this->palette();
        const QColor background = palette.color(QPalette::Window);
        const QColor shadow = Standing(
            background, {palette.color(QPalette::Mid), palette.color(QPalette::Dark), Qt::black});
        const QColor light =
            background.lightness() < 128 ? background.lighter(130) : palette.color(QPalette::Light);
        const QFontMetrics metrics(font());
        const int line = metrics.height() / 2;
        const QRect frame(0, line, width() - 1, height() - line - 1);
        painter.setPen(light);
        painter.drawRect(frame.translated(1, 1).adjusted(0, 0, -1, -1));
        painter.setPen(shadow);
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        if (title().isEmpty()) {
            return;
        }
        // The title interrupts the top line, one character's width in.
        const int indent = metrics.averageCharWidth();
        const int pad = std::max(2, metrics.averageCharWidth() / 3);
        const int textWidth = std::min(metrics.horizontalAdvance(title()), width() - 2 * indent);
        painter.fillRect(QRect(indent, 0, textWidth + 2 * pad, metrics.height()), background);
        painter.setPen(palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                     QPalette::WindowText));
        painter.drawText(QRect(indent + pad, 0, textWidth, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
    }
};

// The picture at the screen's scale. At whole factors every bitmap pixel
// becomes a block of whole pixels, as crisp as at 1. At a fractional factor
// each pixel is first repeated to the next whole factor and the result then
// smoothed down: edges stay sharp with at most one blended pixel, where
// repeating alone would draw some pixels a whole pixel wider than others and
// smoothing alone would blur every edge.
QImage ArtAtScale(const QImage &image, qreal scale) {
    if (scale <= 1.0 || image.isNull()) {
        return image;
    }
    const int whole = static_cast<int>(std::ceil(scale - 1e-6));
    QImage out = image.scaled(image.size() * whole, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (std::abs(scale - whole) > 1e-6) {
        out = out.scaled(QSize(static_cast<int>(std::lround(image.width() * scale)),
                               static_cast<int>(std::lround(image.height() * scale))),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    out.setDevicePixelRatio(scale);
    return out;
}

class PictureLabel : public QLabel {
public:
    explicit PictureLabel(QWidget *parent) : QLabel(parent) {}
    QImage art;

protected:
    void paintEvent(QPaintEvent *) override {
        if (art.isNull()) {
            return;
        }
        const qreal scale = devicePixelRatioF();
        if (scaled_.isNull() || scaledFor_ != scale) {
            scaled_ = ArtAtScale(art, scale);
            scaledFor_ = scale;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QPointF(0, 0), scaled_);
    }

private:
    QImage scaled_;
    qreal scaledFor_ = 0;
};

// A Qt widget that, with WS_EX_STATICEDGE, has the sunken edge drawn over
// what the widget paints; each control keeps its own content clear of it.
template <typename Widget>
class StaticEdged : public Widget {
public:
    StaticEdged(QWidget *parent, bool staticEdge) : Widget(parent), staticEdge_(staticEdge) {}

protected:
    void paintEvent(QPaintEvent *event) override {
        Widget::paintEvent(event);
        if (staticEdge_) {
            DrawStaticEdge(this);
        }
    }

private:
    bool staticEdge_;
};

// A static text; with WS_EX_STATICEDGE it has the sunken edge.
class TextLabel : public StaticEdged<QLabel> {
public:
    TextLabel(QWidget *parent, bool staticEdge) : StaticEdged(parent, staticEdge) {
        if (staticEdge) {
            setContentsMargins(1, 1, 1, 1);
        }
    }
};

// An edit field. With ES_NUMBER it takes only the digits 0 to 9 from the
// keyboard; shortcuts (paste among them) and control keys pass, so pasted
// text is not filtered.
class FieldEdit : public StaticEdged<QLineEdit> {
public:
    FieldEdit(QWidget *parent, bool digitsOnly, bool staticEdge)
        : StaticEdged(parent, staticEdge), digitsOnly_(digitsOnly) {
        if (staticEdge) {
            setTextMargins(1, 1, 1, 1);
        }
    }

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

QWidget *MakeGroupBox(const QString &text, QWidget *dialog) {
    auto *group = new GroupFrame(text, dialog);
    // Like a Windows group box it takes no focus and no clicks: the controls
    // inside it become its children (PlaceInGroups) and get their own
    // clicks, and a press on the frame goes on to the dialog.
    group->setFocusPolicy(Qt::NoFocus);
    return group;
}

QWidget *MakeButton(const res::DialogItem &item, const QString &text, QWidget *dialog) {
    auto *button = new QPushButton(text, dialog);
    // Return is the dialog's business (DialogWindow::keyPressEvent): Qt does
    // not move the default look by itself; ShowDefault does.
    button->setAutoDefault(false);
    button->setDefault(false);
    SetFocusPolicy(button, item.style);
    return button;
}

QWidget *MakeEdit(const res::DialogItem &item, const QString &text, QWidget *dialog) {
    const bool staticEdge = (item.exStyle & WS_EX_STATICEDGE) != 0;
    auto *edit = new FieldEdit(dialog, (item.style & kEditNumber) != 0, staticEdge);
    edit->setText(text);
    Qt::Alignment align = Qt::AlignLeft;
    if ((item.style & kEditCentre) != 0) {
        align = Qt::AlignHCenter;
    } else if ((item.style & kEditRight) != 0) {
        align = Qt::AlignRight;
    }
    edit->setAlignment(align | Qt::AlignVCenter);
    edit->setReadOnly((item.style & kEditReadOnly) != 0);
    edit->setFrame(false);
    SetFocusPolicy(edit, item.style);
    return edit;
}

QWidget *MakeText(const res::DialogItem &item, const QString &text, QWidget *dialog) {
    auto *label = new TextLabel(dialog, (item.exStyle & WS_EX_STATICEDGE) != 0);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFocusPolicy(Qt::NoFocus);
    const DWORD type = item.style & kStaticTypeMask;
    Qt::Alignment align = Qt::AlignLeft;
    if (type == kStaticCentre) {
        align = Qt::AlignHCenter;
    } else if (type == kStaticRight) {
        align = Qt::AlignRight;
    }
    label->setAlignment(align | Qt::AlignTop);
    // SS_LEFTNOWORDWRAP: one line, clipped at the right edge.
    label->setWordWrap(type == 0 || type == kStaticCentre || type == kStaticRight);
    return label;
}

// The bitmap an SS_BITMAP picture names, as RGB rows; null when it names
// none that decodes.
QImage BitmapOf(const res::DialogItem &item, const std::vector<res::Entry> &resources) {
    if ((item.style & kStaticTypeMask) != kStaticBitmap || !item.text.isId) {
        return QImage();
    }
    const res::Entry *entry = res::FindEntry(resources, res::kTypeBitmap, item.text.id);
    const std::optional<res::Bitmap> bitmap =
        entry != nullptr ? res::DecodeBitmap(entry->data) : std::nullopt;
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->rgb.size() != static_cast<std::size_t>(bitmap->width) *
                                  static_cast<std::size_t>(bitmap->height) * 3) {
        return QImage();
    }
    const QImage image(bitmap->rgb.data(), bitmap->width, bitmap->height, bitmap->width * 3,
                       QImage::Format_RGB888);
    return image.copy();
}

// A picture: the bitmap of an SS_BITMAP item at the bitmap's own size, as
// Windows sizes a picture control; any other picture draws nothing here.
QWidget *MakePicture(const res::DialogItem &item, const std::vector<res::Entry> &resources,
                     const QRect &rect, QWidget *dialog) {
    auto *picture = new PictureLabel(dialog);
    picture->setFocusPolicy(Qt::NoFocus);
    QRect at = rect;
    picture->art = BitmapOf(item, resources);
    if (!picture->art.isNull()) {
        picture->setPixmap(QPixmap::fromImage(picture->art));
        at.setSize(picture->art.size());
    }
    picture->setGeometry(at);
    return picture;
}

// A class this layer does not draw: an empty placeholder that still has its
// id, its place and its text.
QWidget *MakePlaceholder(QWidget *dialog) {
    auto *widget = new QWidget(dialog);
    widget->setFocusPolicy(Qt::NoFocus);
    return widget;
}

Control MakeControl(const res::DialogItem &item, QWidget *dialog,
                    const std::vector<res::Entry> &resources, const DialogBaseUnits &base) {
    Control control;
    control.kind = res::KindOf(item);
    const QString text = item.text.isId ? QString() : FromUtf16(item.text.name);
    const QRect rect = ToPixels(base, item.x, item.y, item.cx, item.cy);
    switch (control.kind) {
    case ControlKind::GroupBox:
        control.widget = MakeGroupBox(text, dialog);
        break;
    case ControlKind::PushButton:
        control.widget = MakeButton(item, text, dialog);
        control.tabStop = (item.style & WS_TABSTOP) != 0;
        break;
    case ControlKind::Edit:
        control.widget = MakeEdit(item, text, dialog);
        control.tabStop = (item.style & WS_TABSTOP) != 0;
        break;
    case ControlKind::Text:
        control.widget = MakeText(item, text, dialog);
        break;
    case ControlKind::Picture:
        control.widget = MakePicture(item, resources, rect, dialog);
        control.text = text.toStdString();
        return control;  // placed at its own size
    default:
        control.widget = MakePlaceholder(dialog);
        control.text = text.toStdString();
        break;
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

// Windows' dialog manager draws the push button that has the focus as the
// default button; with the focus on any other control the default look goes
// back to the button of the default command, IDOK. It never changes what
// Return does (DialogWindow::keyPressEvent): the button Return clicks is the
// one drawn as the default in every case.
void ShowDefault(DialogWindow *dialog, QWidget *focus) {
    if (focus == nullptr || focus->window() != dialog) {
        return;  // the focus left the dialog: the look stays
    }
    auto *target = qobject_cast<QPushButton *>(focus);
    if (target == nullptr) {
        target = qobject_cast<QPushButton *>(WidgetOf(GetDlgItem(dialog->handle, IDOK)));
    }
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button != target && button->isDefault()) {
            button->setDefault(false);
        }
    }
    if (target != nullptr && !target->isDefault()) {
        target->setDefault(true);
    }
}

const char *KindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::PushButton:
        return "button";
    case ControlKind::GroupBox:
        return "group";
    case ControlKind::Edit:
        return "edit";
    case ControlKind::Text:
        return "text";
    case ControlKind::Picture:
        return "picture";
    default:
        return "other";
    }
}

// TAVREK_DIALOG_LAYOUT=FILE: once the dialog is up, where each control is
// drawn (in the dialog's own pixels, at its scale), which button is the
// default and which control has the focus, into FILE, and the dialog as Qt
// drew it into FILE.png. The screenshot checks measure the pictures against
// these rectangles; a Wayland compositor gives no screenshot of a client.
// Each file appears whole or not at all (written aside, then renamed), the
// picture after the layout: whoever waits for FILE.png never reads a part.
void WriteLayout(DialogWindow *dialog, const std::vector<HWND> &children, const QString &path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    QTextStream out(&file);
    out << "scale " << dialog->devicePixelRatioF() << "\n";
    out << "size " << dialog->width() << " " << dialog->height() << "\n";
    for (HWND child : children) {
        const WindowRecord *record = FindWindow(child);
        QWidget *widget = WidgetOf(child);
        if (record == nullptr || widget == nullptr) {
            continue;
        }
        const QPoint at = widget->mapTo(dialog, QPoint(0, 0));
        const auto *button = qobject_cast<QPushButton *>(widget);
        out << "control " << record->id << " " << KindName(record->control) << " " << at.x() << " "
            << at.y() << " " << widget->width() << " " << widget->height() << " "
            << (button != nullptr && button->isDefault() ? "default" : "-") << " "
            << (widget->hasFocus() ? "focus" : "-") << " " << widget->isVisible() << "\n";
    }
    out.flush();
    if (!file.commit()) {
        return;
    }
    QSaveFile picture(path + QStringLiteral(".png"));
    if (picture.open(QIODevice::WriteOnly) && dialog->grab().save(&picture, "PNG")) {
        picture.commit();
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

namespace {

// The dialog's window at the template's size and place, without controls.
DialogWindow *MakeDialogWindow(const res::DialogTemplate &dialogTemplate, const QFont &font,
                               const DialogBaseUnits &base) {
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
    return dialog;
}

HWND RegisterDialog(DialogWindow *dialog, const res::DialogTemplate &dialogTemplate, HWND owner,
                    DLGPROC dialogProc) {
    WindowRecord record;
    record.kind = WindowKind::Dialog;
    record.widget = dialog;
    // Only a pop-up dialog names its owner as its parent, as on Windows.
    record.parent =
        (dialogTemplate.style & WS_POPUP) != 0 && FindWindow(owner) != nullptr ? owner : nullptr;
    record.dialogProc = dialogProc;
    const HWND handle = AddWindow(std::move(record));
    dialog->handle = handle;
    return handle;
}

// A push button's clicks and an edit field's user edits, as the dialog
// procedure hears of them; SetWindowTextA sends its own notification.
void ConnectNotifications(const Control &control, HWND dialog, HWND child, int id) {
    if (control.kind == ControlKind::PushButton) {
        QObject::connect(static_cast<QPushButton *>(control.widget), &QPushButton::clicked,
                         control.widget, [dialog, child, id] {
                             DeliverToDialog(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                             reinterpret_cast<LPARAM>(child));
                         });
    } else if (control.kind == ControlKind::Edit) {
        QObject::connect(static_cast<QLineEdit *>(control.widget), &QLineEdit::textEdited,
                         control.widget, [dialog, child, id] {
                             DeliverToDialog(dialog, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                                             reinterpret_cast<LPARAM>(child));
                         });
    }
}

struct DialogControls {
    std::vector<HWND> children;         // in template order
    std::vector<QWidget *> focusChain;  // the ones that take the focus, in order
    HWND firstTabStop = nullptr;        // the first visible, enabled tab stop
    QWidget *firstTabStopWidget = nullptr;
};

DialogControls AddControls(const res::DialogTemplate &dialogTemplate,
                           const std::vector<res::Entry> &resources, DialogWindow *dialog,
                           const QFont &font, const DialogBaseUnits &base) {
    DialogControls controls;
    for (const res::DialogItem &item : dialogTemplate.items) {
        const Control control = MakeControl(item, dialog, resources, base);
        QWidget *widget = control.widget;
        widget->setFont(font);
        widget->setVisible((item.style & WS_VISIBLE) != 0);
        widget->setEnabled((item.style & WS_DISABLED) == 0);

        WindowRecord record;
        record.kind = WindowKind::Control;
        record.control = control.kind;
        record.widget = widget;
        record.parent = dialog->handle;
        record.id = item.id;
        record.text = control.text;
        const HWND child = AddWindow(std::move(record));
        controls.children.push_back(child);
        ConnectNotifications(control, dialog->handle, child, item.id);

        if (widget->focusPolicy() != Qt::NoFocus) {
            controls.focusChain.push_back(widget);
        }
        if (control.tabStop && controls.firstTabStop == nullptr && widget->isVisibleTo(dialog) &&
            widget->isEnabled()) {
            controls.firstTabStop = child;
            controls.firstTabStopWidget = widget;
        }
    }
    return controls;
}

// Groups, z-order and Tab order as the template gives them.
void ArrangeControls(const res::DialogTemplate &dialogTemplate, const DialogControls &controls,
                     DialogWindow *dialog) {
    PlaceInGroups(dialogTemplate, controls.children, dialog);
    // Template order is z-order, first on top: lowering each in turn leaves
    // the first one uppermost (among the controls of the same group box).
    for (HWND child : controls.children) {
        WidgetOf(child)->lower();
    }
    // Template order is also the Tab order.
    for (std::size_t i = 1; i < controls.focusChain.size(); ++i) {
        QWidget::setTabOrder(controls.focusChain[i - 1], controls.focusChain[i]);
    }
    FindWindow(dialog->handle)->children = controls.children;
    QObject::connect(qApp, &QApplication::focusChanged, dialog,
                     [dialog](QWidget *, QWidget *now) { ShowDefault(dialog, now); });
}

// WM_INITDIALOG, then the modal loop unless the procedure has ended the
// dialog already; returns EndDialog's value.
INT_PTR RunModal(DialogWindow *dialog, const DialogControls &controls, LPARAM initParam) {
    const HWND handle = dialog->handle;
    const INT_PTR focus = DeliverToDialog(
        handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(controls.firstTabStop), initParam);
    if (!FindWindow(handle)->ended) {
        if (focus != 0 && controls.firstTabStopWidget != nullptr) {
            controls.firstTabStopWidget->setFocus(Qt::TabFocusReason);
        }
        QWidget *focused = dialog->focusWidget();
        ShowDefault(dialog, focused != nullptr ? focused : dialog);
        const QString layout = qEnvironmentVariable("TAVREK_DIALOG_LAYOUT");
        if (!layout.isEmpty()) {
            const std::vector<HWND> children = controls.children;
            QTimer::singleShot(
                700, dialog, [dialog, children, layout] { WriteLayout(dialog, children, layout); });
        }
        dialog->exec();
    }
    return FindWindow(handle)->result;
}

// The dialog is gone before DialogBoxParamA returns: every handle of it is
// dead from here on.
void DestroyDialog(DialogWindow *dialog, const DialogControls &controls) {
    for (HWND child : controls.children) {
        RemoveWindow(child);
    }
    RemoveWindow(dialog->handle);
    delete dialog;
}

}  // namespace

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
    DialogWindow *dialog = MakeDialogWindow(dialogTemplate, font, base);
    RegisterDialog(dialog, dialogTemplate, owner, dialogProc);
    const DialogControls controls = AddControls(dialogTemplate, resources, dialog, font, base);
    ArrangeControls(dialogTemplate, controls, dialog);
    const INT_PTR result = RunModal(dialog, controls, initParam);
    DestroyDialog(dialog, controls);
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
