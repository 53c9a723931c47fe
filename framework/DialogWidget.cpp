#include "framework/DialogWidget.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>

#include "framework/Dialog.h"

namespace fw {

DialogWidget::DialogWidget(Dialog& owner, QWidget* parent) : QDialog(parent), m_owner(owner) {
    auto* systemMenu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(systemMenu, &QShortcut::activated, this, [this] { m_owner.ShowSystemMenu(0, 0); });
}

void DialogWidget::done(int result) {
    m_bEnding = true;
    QDialog::done(result);
}

void DialogWidget::reject() {
    // Escape: the dialog's cancel command, which ends the modal run by default.
    m_owner.WindowProc(kMsgCommand, MakeCommandWParam(kIdCancel, kBnClicked), 0);
}

void DialogWidget::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    m_owner.WindowProc(kMsgPaint, 0, 0);
}

unsigned DialogWidget::SizeType() const {
    if (isMinimized())
        return kSizeMinimized;
    return isMaximized() ? kSizeMaximized : kSizeRestored;
}

void DialogWidget::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_owner.WindowProc(kMsgSize, SizeType(),
                       static_cast<LParam>((height() & 0xFFFF) << 16 | (width() & 0xFFFF)));
}

void DialogWidget::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        m_owner.WindowProc(kMsgSize, SizeType(),
                           static_cast<LParam>((height() & 0xFFFF) << 16 | (width() & 0xFFFF)));
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    if (m_bEnding) {
        event->accept();
        return;
    }
    // The close box is the system command "Close"; the dialog decides through OnSysCommand.
    event->ignore();
    m_owner.WindowProc(kMsgSysCommand, kScClose, 0);
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    // A push button that has the focus takes Return itself. Return that reaches the dialog
    // from any other control (a check box, a combo's edit field) presses nothing: QDialog
    // would press the default button, and Return in an edit field would send a command.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Only the empty area of the dialog (frames and labels count as empty) opens the menu.
    QWidget* child = childAt(event->pos());
    if (qobject_cast<QAbstractButton*>(child) != nullptr ||
        qobject_cast<QComboBox*>(child) != nullptr) {
        event->ignore();
        return;
    }
    m_owner.ShowSystemMenu(event->pos().x(), event->pos().y());
}

}  // namespace fw
