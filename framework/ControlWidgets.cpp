#include "framework/ControlWidgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <algorithm>
#include <optional>

#include "framework/ControlProperties.h"

namespace fw {
namespace {

QString Utf8(const char* text) {
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

Qt::Alignment StaticAlignment(unsigned style) {
    Qt::Alignment alignment = (style & cs::kCentre) ? Qt::AlignHCenter : Qt::AlignLeft;
    alignment |= (style & cs::kVCentre) ? Qt::AlignVCenter : Qt::AlignTop;
    return alignment;
}

bool IsInteractive(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::ComboBox:
        case ControlKind::Edit:
        case ControlKind::Tab:
            return true;
        default:
            return false;
    }
}

// The raster engine blends on its threads from 96 rows at once: the rows a band may have when
// a blend takes one piece of a picture (a group box's frame), and when the one-pixel lines of
// a rectangle are blended together (the two edges and two lines of the tab frame).
constexpr int kPictureBandRows = 95;
constexpr int kLineBandRows = 46;

// Calls paint for the rows of area that the event repaints, in as few bands of at most maxRows
// rows as there can be, with the painter clipped to the band.
template <typename Paint>
void PaintInBands(QPainter& painter, const QPaintEvent& event, const QRect& area, int maxRows,
                  Paint paint) {
    const QRect dirty = event.rect() & area;
    const int bands = (dirty.height() + maxRows - 1) / maxRows;
    for (int n = 0, top = dirty.top(); n < bands; ++n) {
        const int rows = (dirty.bottom() + 1 - top) / (bands - n);
        const QRect band(dirty.left(), top, dirty.width(), rows);
        painter.save();
        painter.setClipRect(band, Qt::IntersectClip);
        paint(band);
        painter.restore();
        top += rows;
    }
}

QWidget* CreateGroupBox(const ControlSpec& row, QWidget* dialog) {
    auto* box = new GroupBoxWidget(Utf8(row.text), dialog);
    if (row.style & cs::kCentre)
        box->setAlignment(Qt::AlignHCenter);
    if (row.style & cs::kRaisedFrame)
        box->setStyleSheet(
            QStringLiteral("QGroupBox { border: 3px double palette(mid); margin-top: 0.6em; }"
                           "QGroupBox::title { subcontrol-origin: margin;"
                           " subcontrol-position: top center; padding: 0 3px; }"));
    return box;
}

QWidget* CreateStatic(const ControlSpec& row, QWidget* dialog) {
    // Plain text: a label shows '&' as it is unless it gets a buddy (the dialog gives one to
    // labels whose '&' marks a mnemonic).
    auto* label = new QLabel(Utf8(row.text), dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(StaticAlignment(row.style));
    label->setWordWrap(!(row.style & cs::kVCentre));
    if (row.style & (cs::kSunken | cs::kBorder))
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

QWidget* CreateCheckBox(const ControlSpec& row, QWidget* dialog) {
    // Clearing a check box makes Qt look for the checked button of its group among all the
    // buttons under the box's parent, and a page refresh clears dozens of boxes: with the
    // dialog as parent that search walks every widget of the window. A holder of its own
    // keeps it to the box. (A button group keeps it short too, but Qt makes the buttons of a
    // group one tab stop.)
    auto* holder = new QWidget(dialog);
    return new QCheckBox(Utf8(row.text), holder);
}

QWidget* CreateComboBox(const ControlSpec& row, QWidget* dialog) {
    auto* combo = new ComboBoxWidget(dialog);
    combo->setEditable((row.style & cs::kEditable) != 0);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setProperty(kSortedProperty, (row.style & cs::kSorted) != 0);
    if (combo->isEditable()) {
        // What is typed stays as it is: no completion from the list, and leaving the edit
        // field (Tab, Return, a click elsewhere) selects no item even when the text equals one;
        // only a choice from the list selects.
        combo->setCompleter(nullptr);
        QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
    }
    return combo;
}

QWidget* CreateWidget(const ControlSpec& row, QWidget* dialog) {
    switch (row.kind) {
        case ControlKind::GroupBox:
            return CreateGroupBox(row, dialog);
        case ControlKind::Static:
            return CreateStatic(row, dialog);
        case ControlKind::Icon: {
            auto* label = new QLabel(dialog);
            label->setPixmap(QApplication::windowIcon().pixmap(32, 32));
            label->setAccessibleName(QApplication::applicationDisplayName());
            return label;
        }
        case ControlKind::PushButton:
            // The dialog makes the last default button of its template the default; a push
            // button that has the focus is drawn as the default and takes Return (Qt's
            // auto-default buttons of a dialog).
            return new QPushButton(Utf8(row.text), dialog);
        case ControlKind::CheckBox:
            return CreateCheckBox(row, dialog);
        case ControlKind::RadioButton:
            return new RadioButtonWidget(Utf8(row.text), dialog);
        case ControlKind::ComboBox:
            return CreateComboBox(row, dialog);
        case ControlKind::Edit:
            return new QLineEdit(Utf8(row.text), dialog);
        case ControlKind::Tab: {
            auto* tabs = new TabWidget(dialog);
            tabs->setTabBarAutoHide(false);
            return tabs;
        }
    }
    Q_UNREACHABLE();
}

}  // namespace

void ComboBoxWidget::showPopup() {
    QComboBox::showPopup();
    if (m_nListHeight <= 0)
        return;
    QWidget* popup = view()->window();
    QRect frame = popup->geometry();
    // Qt opens the list above the box when there is no room below.
    if (frame.top() < mapToGlobal(QPoint(0, 0)).y())
        frame.setTop(frame.bottom() + 1 - m_nListHeight);
    else
        frame.setHeight(m_nListHeight);
    popup->setGeometry(frame);
}

void TabWidget::paintEvent(QPaintEvent* event) {
    // What QTabWidget paints outside document mode: the frame of the pages.
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    PaintInBands(painter, *event, option.rect, kLineBandRows,
                 [&](const QRect&) { painter.drawPrimitive(QStyle::PE_FrameTabWidget, option); });
}

void GroupBoxWidget::paintEvent(QPaintEvent* event) {
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // The first band is drawn whole; the others draw the title and the check box only where
    // they reach them, which is looked up once the box takes a second band.
    const QStyle::SubControls all = option.subControls;
    std::optional<QRect> title;
    PaintInBands(painter, *event, rect(), kPictureBandRows, [&](const QRect& band) {
        bool whole = band.top() == event->rect().top();
        if (!whole) {
            if (!title) {
                title = style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                QStyle::SC_GroupBoxLabel, this);
                if (isCheckable())
                    *title |= style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxCheckBox, this);
            }
            whole = band.intersects(*title);
        }
        option.subControls = whole ? all : (all & QStyle::SC_GroupBoxFrame);
        painter.drawComplexControl(QStyle::CC_GroupBox, option);
    });
}

void RadioButtonWidget::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            step = 1;
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = -1;
            break;
        default:
            break;
    }
    if (step == 0 || group() == nullptr || (event->modifiers() & ~Qt::KeypadModifier)) {
        QRadioButton::keyPressEvent(event);
        return;
    }
    const QList<QAbstractButton*> buttons = group()->buttons();
    const qsizetype count = buttons.size();
    const qsizetype self = buttons.indexOf(this);
    for (qsizetype n = 1; n < count; ++n) {
        QAbstractButton* next = buttons[((self + step * n) % count + count) % count];
        if (next->isEnabled() && !next->isHidden()) {
            next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            if (!next->isChecked())
                next->click();
            break;
        }
    }
    event->accept();
}

QWidget* CreateControl(const ControlSpec& row, QWidget* dialog) {
    QWidget* widget = CreateWidget(row, dialog);
    const Qt::FocusPolicy policy = (row.style & cs::kTabStop) ? Qt::StrongFocus
                                   : IsInteractive(row.kind)  ? Qt::ClickFocus
                                                              : Qt::NoFocus;
    widget->setFocusPolicy(policy);
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
        tabs->tabBar()->setFocusPolicy(policy);  // the tab bar takes the focus for its tabs
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        // As in the platform's dialogs, the checked radio button of a group is a tab stop:
        // Tab reaches the group there, and the arrow keys move within it.
        QObject::connect(radio, &QAbstractButton::toggled, radio, [radio, policy](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : policy);
        });
    }
    return widget;
}

}  // namespace fw
