#include "framework/ControlWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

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

QWidget* CreateGroupBox(const ControlSpec& row, QWidget* dialog) {
    auto* box = new QGroupBox(Utf8(row.text), dialog);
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
    auto* label = new QLabel(Utf8(row.text), dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(StaticAlignment(row.style));
    label->setWordWrap(!(row.style & cs::kVCentre));
    if (row.style & (cs::kSunken | cs::kBorder))
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

QWidget* CreateComboBox(const ControlSpec& row, QWidget* dialog) {
    auto* combo = new QComboBox(dialog);
    combo->setEditable((row.style & cs::kEditable) != 0);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The edit field takes what is typed as it is: no completion from the list.
    if (combo->isEditable())
        combo->setCompleter(nullptr);
    combo->setProperty(kSortedProperty, (row.style & cs::kSorted) != 0);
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
            return new QPushButton(Utf8(row.text), dialog);
        case ControlKind::CheckBox:
            return new QCheckBox(Utf8(row.text), dialog);
        case ControlKind::RadioButton:
            return new QRadioButton(Utf8(row.text), dialog);
        case ControlKind::ComboBox:
            return CreateComboBox(row, dialog);
        case ControlKind::Edit:
            return new QLineEdit(Utf8(row.text), dialog);
        case ControlKind::Tab: {
            auto* tabs = new QTabWidget(dialog);
            tabs->setTabBarAutoHide(false);
            return tabs;
        }
    }
    Q_UNREACHABLE();
}

}  // namespace

QWidget* CreateControl(const ControlSpec& row, QWidget* dialog) {
    QWidget* widget = CreateWidget(row, dialog);
    widget->setFocusPolicy((row.style & cs::kTabStop) ? Qt::StrongFocus
                           : IsInteractive(row.kind)  ? Qt::ClickFocus
                                                      : Qt::NoFocus);
    return widget;
}

}  // namespace fw
