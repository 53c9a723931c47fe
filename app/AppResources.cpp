/*
 * Draws the application icon in code and registers it, along with the About menu text, with the
 * framework. The icon rests on an engine that draws a square pixmap for a side length when it is
 * first asked for and keeps it, so later paints of that size reuse it.
 */
#include "app/AppResources.h"

#include <QApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <map>

#include "framework/Resources.h"
#include "ui/ControlIds.h"

namespace {

QPixmap DrawIconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates lie in a 64 x 64 square whatever the pixmap's size: at size 32 the
    // scale is 0.5, and the 60-unit body comes out 30 pixels wide.
    painter.scale(size / 64.0, size / 64.0);

    QLinearGradient body(0, 0, 0, 64);
    body.setColorAt(0, QColor(0x2b, 0x3a, 0x55));
    body.setColorAt(1, QColor(0x14, 0x1c, 0x2b));
    painter.setPen(QPen(QColor(0x0b, 0x10, 0x18), 1.5));
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);

    // Four inputs, four outputs, and the routes of a crossbar between them.
    const qreal rows[4] = {14, 26, 38, 50};
    // Indexed by output, holding the input row it shows: output 0 takes input 2, so its curve runs
    // from y = 38 on the left to y = 14 on the right.
    const int routes[4] = {2, 0, 3, 1};
    painter.setPen(QPen(QColor(0x5f, 0xd3, 0xff), 3, Qt::SolidLine, Qt::RoundCap));
    for (int output = 0; output < 4; ++output) {
        QPainterPath path(QPointF(14, rows[routes[output]]));
        path.cubicTo(32, rows[routes[output]], 32, rows[output], 50, rows[output]);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    // The dots come after the routes so that they cover the line ends at x = 14 and x = 50.
    painter.setPen(Qt::NoPen);
    for (qreal y : rows) {
        painter.setBrush(QColor(0xff, 0xc8, 0x3d));
        painter.drawEllipse(QPointF(11, y), 4.5, 4.5);
        painter.setBrush(QColor(0x7d, 0xf0, 0x9b));
        painter.drawEllipse(QPointF(53, y), 4.5, 4.5);
    }
    return pixmap;
}

// Draws each size when it is first asked for: most are never shown, and drawing all of them
// up front would cost a noticeable part of the start-up.
class DrawnIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->drawPixmap(rect, Pixmap(std::min(rect.width(), rect.height())));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return Pixmap(std::min(size.width(), size.height()));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 24, 32, 48, 64, 128, 256})
            sizes.append(QSize(side, side));
        return sizes;
    }
    QIconEngine* clone() const override { return new DrawnIconEngine(*this); }

private:
    const QPixmap& Pixmap(int side) {
        // A side not seen before gets a null entry here, which marks it as not yet drawn. Later
        // insertions into a std::map leave the returned reference valid.
        QPixmap& pixmap = m_drawn[side];
        if (pixmap.isNull())
            pixmap = DrawIconPixmap(side);
        return pixmap;
    }

    std::map<int, QPixmap> m_drawn;
};

}  // namespace

QIcon DrawApplicationIcon() {
    // The QIcon takes ownership of the engine.
    return QIcon(new DrawnIconEngine);
}

void RegisterKorvexResources() {
    const QIcon icon = DrawApplicationIcon();
    fw::RegisterIcon(IDR_MAINFRAME, icon);
    fw::RegisterString(IDS_ABOUTBOX, kAboutMenuText);
    QApplication::setWindowIcon(icon);
}
