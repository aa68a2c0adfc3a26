#include "skin/GlowProgressBar.h"

#include <QPainter>

namespace {

__extension__ typedef __int128 Wide;

// Alpha dropped, colour kept as stored.
QImage Opaque(const QImage& picture) {
    if (picture.isNull())
        return {};
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xFF000000u;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TGlowProgressBar::TGlowProgressBar(QWidget* parent) : QWidget(parent), FBuffer(std::make_unique<QImage>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 20);
}

TGlowProgressBar::~TGlowProgressBar() = default;

void TGlowProgressBar::SetProgressDirection(TProgressDirection direction) {
    direction_ = direction;
    Paint();
}

void TGlowProgressBar::SetBackground(const QImage& picture) {
    FBackground = Opaque(picture);
    resize(FBackground.width(), FBackground.height());
    Paint();
}

void TGlowProgressBar::SetBar(const QImage& picture) {
    FBar = Opaque(picture);
    Paint();
}

void TGlowProgressBar::SetDecoration(const QImage& picture) {
    FDecoration = picture;
    Paint();
}

void TGlowProgressBar::SetPeak(const QImage& picture) {
    FPeak = picture;
    Paint();
}

void TGlowProgressBar::SetDecorX(int x) {
    decorX_ = x;
    Paint();
}

void TGlowProgressBar::SetDecorY(int y) {
    decorY_ = y;
    Paint();
}

void TGlowProgressBar::SetPeakX(int x) {
    peakX_ = x;
    Paint();
}

void TGlowProgressBar::SetPeakY(int y) {
    peakY_ = y;
    Paint();
}

void TGlowProgressBar::SetMin(std::int64_t value) {
    min_ = value;
    Paint();
}

void TGlowProgressBar::SetMax(std::int64_t value) {
    max_ = value;
    Paint();
}

void TGlowProgressBar::SetPosition(std::int64_t value) {
    position_ = value;
    Paint();
}

const QImage& TGlowProgressBar::Compose() {
    const int W = width();
    const int H = height();
    if (FBuffer->size() != QSize(W, H))
        *FBuffer = QImage(W, H, QImage::Format_RGB32);
    if (FBuffer->isNull())
        return *FBuffer;
    FBuffer->fill(Qt::black);
    QPainter painter(FBuffer.get());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!FBackground.isNull())
        painter.drawImage(0, 0, FBackground);

    if (min_ < position_ && min_ < max_) {
        const bool across = direction_ == pdLeftToRight || direction_ == pdRightToLeft;
        const std::int64_t E = across ? W : H;
        // Exact for any 64-bit values: the differences and the product need more than 64 bits.
        const Wide span = Wide(max_) - min_;
        const Wide filled = (Wide(position_) - min_) * E / span;
        const int w = static_cast<int>(filled > E ? E : filled);
        QRect R;
        switch (direction_) {
        case pdLeftToRight:
            R = QRect(QPoint(0, 0), QPoint(w - 1, H - 1));
            break;
        case pdRightToLeft:
            R = QRect(QPoint(W - w, 0), QPoint(W - 1, H - 1));
            break;
        case pdBottomToTop:
            R = QRect(QPoint(0, H - w), QPoint(W - 1, H - 1));
            break;
        case pdTopToBottom:
            R = QRect(QPoint(0, 0), QPoint(W - 1, w - 1));
            break;
        }
        const QRect copy = R.intersected(FBar.rect());
        if (!copy.isEmpty())
            painter.drawImage(copy.topLeft(), FBar, copy);

        if (!FPeak.isNull() && position_ < max_) {
            // 64-bit, so that no offset can overflow; what lies outside the control is clipped anyway.
            const std::int64_t pw = FPeak.width(), ph = FPeak.height(), px = peakX_, py = peakY_;
            const std::int64_t We = W, He = H, we = w;
            std::int64_t left = 0, top = 0, right = 0, bottom = 0;
            switch (direction_) {
            case pdLeftToRight:
                left = we + px - pw / 2, right = we + px + pw / 2;
                top = (He - ph) / 2 + py, bottom = (He + ph) / 2 + py;
                break;
            case pdRightToLeft:
                left = (We - we) + px - pw / 2, right = (We - we) + px + pw / 2;
                top = (He - ph) / 2 + py, bottom = (He + ph) / 2 + py;
                break;
            case pdTopToBottom:
                left = (We - pw) / 2 + px, right = (We + pw) / 2 + px;
                top = we + py - ph / 2, bottom = we + py + ph / 2;
                break;
            case pdBottomToTop:
                left = (We - pw) / 2 + px, right = (We + pw) / 2 + px;
                top = (He - we) + py - ph / 2, bottom = (He - we) + py + ph / 2;
                break;
            }
            const bool visible =
                right > left && bottom > top && right > 0 && bottom > 0 && left < W && top < H;
            // Once it overlaps the control, every edge fits in an int: each side spans at most the picture.
            if (visible) {
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.drawImage(QRect(int(left), int(top), int(right - left), int(bottom - top)), FPeak);
            }
        }
    }

    if (!FDecoration.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(decorX_, decorY_, FDecoration);
    }
    return *FBuffer;
}

void TGlowProgressBar::paintEvent(QPaintEvent*) {
    const QImage& buffer = Compose();
    QPainter painter(this);
    painter.drawImage(0, 0, buffer);
}
