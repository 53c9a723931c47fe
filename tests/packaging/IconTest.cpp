// The scalable icon that the package installs, against the drawing that the program paints and
// that the PNG sizes are made from.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>

#include "app/AppResources.h"

namespace {

// How far two images of one size are apart, pixel by pixel; a pixel's difference is that of its
// most different channel, 0..255, with premultiplied alpha so that transparent pixels agree.
struct Difference {
    double mean = 0;
    double shareNoticeable = 0;  // share of pixels that differ by more than kNoticeable
    static constexpr int kNoticeable = 48;
};

Difference Compare(const QImage& a, const QImage& b) {
    long long total = 0;
    long long noticeable = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int off =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            total += off;
            noticeable += off > Difference::kNoticeable;
        }
    }
    const double pixels = double(a.width()) * a.height();
    return {total / pixels, noticeable / pixels};
}

QImage Premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The two renderers antialias edges a little differently: the same picture stays below a mean of
// 0.2 and a few edge pixels at 256 x 256. A moved route, a dot of another size or a colour off by
// 16 in one channel gives a mean above 1.
TEST(ScalableIcon, ShowsWhatTheProgramDraws) {
    if (!QImageReader::supportedImageFormats().contains("svg"))
        GTEST_SKIP() << "Qt cannot read SVG here (install libqt6svg6): the scalable icon is not "
                        "compared with the drawing";
    const QIcon drawn = DrawApplicationIcon();
    ASSERT_FALSE(drawn.availableSizes().isEmpty());
    for (const QSize& size : drawn.availableSizes()) {
        QImageReader reader(QStringLiteral(KORVEX_ICON_SVG));
        reader.setScaledSize(size);
        const QImage svg = Premultiplied(reader.read());
        ASSERT_FALSE(svg.isNull()) << reader.errorString().toStdString();
        const QImage png = Premultiplied(drawn.pixmap(size, 1.0).toImage());
        ASSERT_EQ(svg.size(), png.size());
        const Difference difference = Compare(svg, png);
        EXPECT_LT(difference.mean, 0.5) << size.width() << " px";
        EXPECT_LT(difference.shareNoticeable, 0.002) << size.width() << " px";
    }
}

}  // namespace
