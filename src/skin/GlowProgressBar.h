#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>

enum TProgressDirection : std::int32_t {
    pdLeftToRight = 0,
    pdRightToLeft = 1,
    pdBottomToTop = 2,
    pdTopToBottom = 3,
};

// A progress bar layered from four pictures: an opaque background, an opaque full-length bar of which the
// filled part shows, a peak on the moving edge and a decoration over everything. Every setter repaints
// before it returns.
class TGlowProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit TGlowProgressBar(QWidget* parent = nullptr);
    ~TGlowProgressBar() override;

    TProgressDirection Direction() const { return direction_; }
    void SetProgressDirection(TProgressDirection direction);

    const QImage& Background() const { return FBackground; }
    void SetBackground(const QImage& picture); // made opaque; the control takes its size
    const QImage& Bar() const { return FBar; }
    void SetBar(const QImage& picture); // made opaque
    const QImage& Decoration() const { return FDecoration; }
    void SetDecoration(const QImage& picture);
    const QImage& Peak() const { return FPeak; }
    void SetPeak(const QImage& picture);

    int DecorationOffsetX() const { return decorX_; }
    int DecorationOffsetY() const { return decorY_; }
    void SetDecorX(int x);
    void SetDecorY(int y);
    int PeakOffsetX() const { return peakX_; }
    int PeakOffsetY() const { return peakY_; }
    void SetPeakX(int x);
    void SetPeakY(int y);

    std::int64_t Min() const { return min_; }
    std::int64_t Max() const { return max_; }
    std::int64_t Position() const { return position_; }
    void SetMin(std::int64_t value);
    void SetMax(std::int64_t value);
    void SetPosition(std::int64_t value);

    // Composes the control into the back buffer as it would be painted.
    const QImage& Compose();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Paint() { repaint(); }

    QImage FBar;
    QImage FBackground;
    QImage FPeak;
    QImage FDecoration;
    std::unique_ptr<QImage> FBuffer;
    int peakX_ = 0;
    int peakY_ = 0;
    int decorX_ = 0;
    int decorY_ = 0;
    std::int64_t position_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 100;
    TProgressDirection direction_ = pdLeftToRight;
};
