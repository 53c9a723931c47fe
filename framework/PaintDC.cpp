/*
 * Paints on a dialog's widget through one QPainter, opened by the constructor and kept for the
 * object's lifetime, so a PaintDC has to be created while the widget handles a paint event.
 */
#include "framework/PaintDC.h"

#include <QPalette>
#include <QWidget>

#include "framework/Dialog.h"

namespace fw {

IconSize SystemIconSize() {
    return {32, 32};
}

PaintDC::PaintDC(Dialog& dialog) : m_dialog(dialog), m_painter(dialog.Widget()) {}

void PaintDC::EraseIconBackground() {
    QWidget* widget = m_dialog.Widget();
    // Covers the whole widget, so this has to come before any drawing.
    m_painter.fillRect(widget->rect(), widget->palette().window());
}

void PaintDC::DrawIcon(int x, int y, const QIcon& icon) {
    const IconSize size = SystemIconSize();
    icon.paint(&m_painter, x, y, size.cx, size.cy);
}

}  // namespace fw
