#include "Units/window/MainWndSkin.h"

QImage PremultiplySkin(const QImage& picture) {
    const QImage straight = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(straight.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < straight.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            const unsigned a = qAlpha(in[x]);
            // Multiply, then divide rounding to nearest; 255 is odd, so there is never a tie.
            auto scale = [a](unsigned c) { return (c * a + 127) / 255; };
            to[x] =
                qRgba(int(scale(qRed(in[x]))), int(scale(qGreen(in[x]))), int(scale(qBlue(in[x]))), int(a));
        }
    }
    return out;
}

QRegion TransparentPixels(const QImage& picture, QPoint offset) {
    QRegion region;
    if (!picture.hasAlphaChannel())
        return region;
    const QImage straight = picture.convertToFormat(QImage::Format_ARGB32);
    // Runs of a row at a time: the same pixels as one region step per pixel, much cheaper.
    std::vector<QRect> runs;
    for (int y = 0; y < straight.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        int x = 0;
        while (x < straight.width()) {
            if (qAlpha(row[x]) != 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < straight.width() && qAlpha(row[x]) == 0)
                ++x;
            runs.emplace_back(offset.x() + start, offset.y() + y, x - start, 1);
        }
    }
    region.setRects(runs.data(), int(runs.size()));
    return region;
}
