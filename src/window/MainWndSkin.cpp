/*
 * Prepares the skin picture for painting and for cutting window shapes, and finds out whether the
 * display blends translucent windows. PremultiplySkin and SolidSkin both return premultiplied
 * images, the first keeping each pixel's alpha, the second forcing it to 255. TransparentPixels
 * and OpaquePixels run the same row scan with different alpha tests. Nothing is kept between
 * calls; WindowsBlend asks the X server anew each time.
 */
#include "window/MainWndSkin.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

QImage PremultiplySkin(const QImage& picture) {
    // Converting to straight colour first keeps a picture that is already premultiplied from being
    // multiplied twice. For example c = 200 with a = 128 gives (25600 + 127) / 255 = 100.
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

namespace {

// The pixels of picture whose alpha passes keep, placed at offset; a row's runs at a time, the same pixels
// as one region step per pixel, much cheaper.
template <typename Keep> QRegion PixelsWhere(const QImage& picture, QPoint offset, Keep keep) {
    const QImage straight = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRect> runs;
    for (int y = 0; y < straight.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        int x = 0;
        while (x < straight.width()) {
            if (!keep(qAlpha(row[x]))) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < straight.width() && keep(qAlpha(row[x])))
                ++x;
            // With alphas 0, 0, 255, 0, a test for alpha 0 and offset (10, 5), the first row
            // yields two runs: x 10 with width 2, and x 13 with width 1.
            runs.emplace_back(offset.x() + start, offset.y() + y, x - start, 1);
        }
    }
    QRegion region;
    // setRects takes the rectangles as they are, so they must be sorted by row, then column,
    // without overlapping or touching sideways. The scan order and the rejected pixel between two
    // runs ensure that.
    region.setRects(runs.data(), int(runs.size()));
    return region;
}

} // namespace

QRegion TransparentPixels(const QImage& picture, QPoint offset) {
    if (!picture.hasAlphaChannel())
        return {};
    return PixelsWhere(picture, offset, [](int alpha) { return alpha == 0; });
}

QRegion OpaquePixels(const QImage& picture) {
    if (!picture.hasAlphaChannel())
        return QRegion(picture.rect());
    return PixelsWhere(picture, QPoint(0, 0), [](int alpha) { return alpha >= 128; });
}

QImage SolidSkin(const QImage& picture) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = row[x] | 0xff000000u;
    }
    // At alpha 255 premultiplied and straight colours are equal, so this conversion changes the
    // format but no colour.
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool WindowsBlend() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr)
        return true;
    // A compositing manager owns the selection _NET_WM_CM_S<screen> (EWMH).
    xcb_connection_t* connection = x11->connection();
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string name = display;
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > name.rfind(':'))
            screen = std::atoi(name.c_str() + dot + 1);
    }
    const std::string atomName = "_NET_WM_CM_S" + std::to_string(screen);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(atomName.size()), atomName.c_str()), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}
