// Build-time tool: writes the application icon, drawn by the program's own code, as a PNG for
// each size that code draws, into a hicolor theme tree: DIR/<n>x<n>/apps/korvex.png.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "app/AppResources.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvex-icon-export DIR\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = DrawApplicationIcon();
    if (icon.availableSizes().isEmpty()) {
        std::fprintf(stderr, "korvex-icon-export: the icon has no sizes\n");
        return 1;
    }
    for (const QSize& size : icon.availableSizes()) {
        const QString dir =
            QStringLiteral("%1/%2x%3/apps").arg(root).arg(size.width()).arg(size.height());
        const QString file = dir + QStringLiteral("/korvex.png");
        const QPixmap pixmap = icon.pixmap(size, 1.0);
        if (!QDir().mkpath(dir) || pixmap.size() != size || !pixmap.save(file, "PNG")) {
            std::fprintf(stderr, "korvex-icon-export: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
