// Painting inside a dialog's paint handler.
#pragma once

#include <QIcon>
#include <QPainter>

namespace fw {

class Dialog;

struct IconSize {
    int cx;
    int cy;
};
// The size of a standard (large) icon.
IconSize SystemIconSize();

class PaintDC {
public:
    explicit PaintDC(Dialog& dialog);
    void EraseIconBackground();
    void DrawIcon(int x, int y, const QIcon& icon);

private:
    Dialog& m_dialog;
    QPainter m_painter;
};

}  // namespace fw
