/*
 * Checks how TGlowProgressBar paints, by showing a real window, grabbing it and comparing single
 * pixels. Solid pictures in distinct colours stand for background, bar, peak and decoration, so a
 * pixel's colour tells which layer lies on top there. Setup gives the control its pictures and
 * direction and waits until it is exposed; a test then sets range, position and offsets and takes
 * a Shot. The control lives as long as one test, so values set for one case of a loop remain until
 * the next case sets them again.
 */
#include "skin/GlowProgressBar.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

// Stored colours; background and bar carry alphas that painting must drop.
const QRgb kBack = qRgba(10, 20, 30, 0);
const QRgb kBar = qRgba(200, 0, 0, 40);
const QRgb kPeak = qRgb(0, 0, 255);
const QRgb kDecor = qRgb(0, 255, 0);

QImage Solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Forces alpha to 255 and keeps the colour, so kBar with alpha 40 is expected on screen as solid
// (200, 0, 0).
QRgb Opaque(QRgb c) {
    return c | 0xFF000000u;
}

// Counts paint events and passes them on. A grab paints too, so a count is only meaningful when no
// Shot() falls between its two readings.
class CountingBar : public TGlowProgressBar {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        TGlowProgressBar::paintEvent(event);
    }
};

class GlowProgressBar : public testing::Test {
protected:
    // The background goes first because it sets the size of the control. Min, Max, position and
    // offsets are left as they are.
    void Setup(int w, int h, TProgressDirection direction) {
        bar.SetBackground(Solid(w, h, kBack));
        bar.SetBar(Solid(w, h, kBar));
        bar.SetProgressDirection(direction);
        ShowExposed();
    }

    void ShowExposed() {
        bar.show();
        // Qt does not paint a hidden widget on repaint, so the tests must wait here before they
        // count paints.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }

    QImage Shot() { return bar.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // Pixels that differ from "bar inside R, background elsewhere".
    int BarMismatches(const QRect& R) {
        // An empty QRect contains no point, so passing QRect() asks for background everywhere.
        const QImage shot = Shot();
        int wrong = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                wrong += shot.pixel(x, y) != Opaque(R.contains(x, y) ? kBar : kBack);
        return wrong;
    }

    CountingBar bar;
};

// Other tests rely on these defaults: with a range of 0 to 100, position 50 is half full.
TEST_F(GlowProgressBar, StartsAt200By20WithMax100) {
    EXPECT_EQ(bar.size(), QSize(200, 20));
    EXPECT_EQ(bar.Max(), 100);
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.Direction(), pdLeftToRight);
}

TEST_F(GlowProgressBar, FilledLengthInEveryDirection) {
    struct Case {
        TProgressDirection direction;
        int w, h;
        std::int64_t min, max, position;
        QRect expected; // empty: no bar
    };
    const std::int64_t big = std::int64_t(1) << 62;
    // Lengths are rounded down: 50 of 100 on 495 pixels is 247.5 and gives 247. The reversed
    // directions fill from the far edge, so 100 pixels from the right start at 495 - 100 = 395.
    // From -big to big the range is 2^63, more than a signed 64-bit number holds. In the last case
    // the position is one step below Max, so the length is 494 and the bar starts at 1; floating
    // point would round it up to the full 495.
    const Case cases[] = {
        {pdLeftToRight, 495, 23, 0, 100, 50, QRect(0, 0, 247, 23)},
        {pdRightToLeft, 495, 23, 0, 495, 100, QRect(395, 0, 100, 23)},
        {pdBottomToTop, 40, 100, 0, 100, 30, QRect(0, 70, 40, 30)},
        {pdTopToBottom, 40, 100, 0, 100, 30, QRect(0, 0, 40, 30)},
        {pdLeftToRight, 495, 23, -100, 100, 0, QRect(0, 0, 247, 23)},
        // Clamped to the full extent past Max.
        {pdLeftToRight, 495, 23, 0, 100, 250, QRect(0, 0, 495, 23)},
        {pdRightToLeft, 495, 23, 0, 100, 101, QRect(0, 0, 495, 23)},
        {pdBottomToTop, 40, 100, 0, 100, 1000, QRect(0, 0, 40, 100)},
        {pdTopToBottom, 40, 100, 0, 100, 100, QRect(0, 0, 40, 100)},
        // Nothing at or below Min, or when Max is not above Min.
        {pdLeftToRight, 495, 23, 0, 100, 0, QRect()},
        {pdLeftToRight, 495, 23, 10, 100, -5, QRect()},
        {pdLeftToRight, 495, 23, 0, 0, 50, QRect()},
        {pdTopToBottom, 40, 100, 50, 20, 60, QRect()},
        // Byte counts far past 32 bits give the lengths of the same ratio, even where the product of
        // the difference and the extent needs more than 64 bits.
        {pdLeftToRight, 495, 23, 0, 40'000'000'000, 20'000'000'000, QRect(0, 0, 247, 23)},
        {pdLeftToRight, 495, 23, 0, INT64_MAX, INT64_MAX / 2, QRect(0, 0, 247, 23)},
        {pdLeftToRight, 495, 23, -big, big, 0, QRect(0, 0, 247, 23)},
        {pdRightToLeft, 495, 23, INT64_MIN, INT64_MAX, INT64_MAX - 1, QRect(1, 0, 494, 23)},
    };
    for (const Case& c : cases) {
        Setup(c.w, c.h, c.direction);
        bar.SetMin(c.min);
        bar.SetMax(c.max);
        bar.SetPosition(c.position);
        EXPECT_EQ(BarMismatches(c.expected), 0) << "direction " << c.direction << " min " << c.min << " max "
                                                << c.max << " position " << c.position;
    }
}

TEST_F(GlowProgressBar, BackgroundResizesAndBarDoesNot) {
    bar.SetBackground(Solid(300, 30, kBack));
    EXPECT_EQ(bar.size(), QSize(300, 30));
    bar.SetBar(Solid(50, 5, kBar));
    EXPECT_EQ(bar.size(), QSize(300, 30));
    // The bar is cropped, never stretched: past its own edge the background stays.
    ShowExposed();
    // At Max the filled length is the full 300 pixels, yet only the 50 x 5 pixels of the bar
    // picture may appear.
    bar.SetPosition(100);
    EXPECT_EQ(BarMismatches(QRect(0, 0, 50, 5)), 0);
}

struct PeakCase {
    TProgressDirection direction;
    int w, h;
    int px, py;
    QRect expected;
};

TEST_F(GlowProgressBar, PeakSitsOnTheEdgeShiftedByTheOffsets) {
    // An 8 x 6 peak; each bar is half full.
    const PeakCase cases[] = {
        {pdLeftToRight, 200, 20, 0, 0, QRect(96, 7, 8, 6)},
        {pdLeftToRight, 200, 20, -3, 2, QRect(93, 9, 8, 6)},
        {pdRightToLeft, 200, 20, -3, 2, QRect(93, 9, 8, 6)},
        {pdTopToBottom, 20, 200, 0, 0, QRect(6, 97, 8, 6)},
        {pdBottomToTop, 20, 200, 4, -1, QRect(10, 96, 8, 6)},
    };
    for (const PeakCase& c : cases) {
        Setup(c.w, c.h, c.direction);
        bar.SetPeak(Solid(8, 6, kPeak));
        bar.SetPeakX(c.px);
        bar.SetPeakY(c.py);
        bar.SetPosition(50);
        const QImage shot = Shot();
        int inside = 0, outside = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const bool peak = shot.pixel(x, y) == Opaque(kPeak);
                (c.expected.contains(x, y) ? inside : outside) += peak;
            }
        // The whole peak is visible, 8 x 6 = 48 pixels, and nothing of it lies elsewhere.
        EXPECT_EQ(inside, 48) << "direction " << c.direction;
        EXPECT_EQ(outside, 0) << "direction " << c.direction;
    }
}

TEST_F(GlowProgressBar, LauncherPeakIsScaledIntoOnePixelLess) {
    Setup(495, 23, pdLeftToRight);
    bar.SetPeak(Solid(23, 23, kPeak));
    bar.SetPeakX(-1);
    // P names the edges left, top, right and bottom. Half of 23 is 11 in whole numbers, so left is
    // 247 - 11 - 1 = 235 and right is 247 + 11 - 1 = 257. That leaves columns 235 to 256, 22
    // pixels for a picture 23 wide.
    bar.SetPosition(50); // w = 247: P = (235, 0, 257, 23)
    const QImage shot = Shot();
    for (int y : {0, 11, 22}) {
        EXPECT_NE(shot.pixel(234, y), Opaque(kPeak));
        EXPECT_EQ(shot.pixel(235, y), Opaque(kPeak));
        EXPECT_EQ(shot.pixel(256, y), Opaque(kPeak));
        EXPECT_NE(shot.pixel(257, y), Opaque(kPeak));
    }
}

TEST_F(GlowProgressBar, NoPeakAtOrPastMaxOrAtMin) {
    Setup(200, 20, pdLeftToRight);
    bar.SetPeak(Solid(8, 6, kPeak));
    // A peak centred on the edge at 0 or at 200 would still show half its width inside the
    // control, and BarMismatches would count those pixels.
    for (std::int64_t position : {0, 100, 150}) {
        bar.SetPosition(position);
        EXPECT_EQ(BarMismatches(position > 0 ? QRect(0, 0, 200, 20) : QRect()), 0) << position;
    }
}

TEST_F(GlowProgressBar, DecorationLiesOverEverythingAndIsClipped) {
    Setup(200, 20, pdLeftToRight);
    bar.SetPeak(Solid(8, 6, kPeak));
    bar.SetDecoration(Solid(30, 10, kDecor));
    // The decoration covers x 85 to 114 and y 9 to 18, and the peak x 96 to 103 and y 7 to 12. The
    // pixels below are picked in their overlap and just inside and outside these borders.
    bar.SetDecorX(85);
    bar.SetDecorY(9);
    bar.SetPosition(50);
    QImage shot = Shot();
    EXPECT_EQ(shot.pixel(100, 10), Opaque(kDecor)); // over the peak
    EXPECT_EQ(shot.pixel(86, 14), Opaque(kDecor));  // over the bar
    EXPECT_EQ(shot.pixel(114, 17), Opaque(kDecor)); // over the background
    EXPECT_EQ(shot.pixel(115, 10), Opaque(kBack));
    EXPECT_EQ(shot.pixel(101, 9), Opaque(kDecor));
    EXPECT_EQ(shot.pixel(101, 8), Opaque(kPeak));

    // Drawn without any bar too; negative offsets clip at the control's edge.
    bar.SetPosition(0);
    // Of 30 x 10 pixels shifted by -20 and -5, the part with x 0 to 9 and y 0 to 4 remains.
    bar.SetDecorX(-20);
    bar.SetDecorY(-5);
    shot = Shot();
    EXPECT_EQ(shot.pixel(0, 0), Opaque(kDecor));
    EXPECT_EQ(shot.pixel(9, 4), Opaque(kDecor));
    EXPECT_EQ(shot.pixel(10, 4), Opaque(kBack));
    EXPECT_EQ(shot.pixel(9, 5), Opaque(kBack));

    // Blended by its alpha.
    bar.SetDecoration(Solid(30, 10, qRgba(0, 255, 0, 128)));
    bar.SetDecorX(0);
    bar.SetDecorY(0);
    // At Max the bar lies under the whole decoration and no peak is drawn. Red becomes 200 * 127 /
    // 255, about 100, and green 255 * 128 / 255 = 128; the tolerance of 2 allows for rounding.
    bar.SetPosition(100);
    const QRgb blended = Shot().pixel(1, 1);
    EXPECT_NEAR(qRed(blended), 100, 2);
    EXPECT_NEAR(qGreen(blended), 128, 2);
    EXPECT_EQ(qBlue(blended), 0);
}

TEST_F(GlowProgressBar, EmptyPicturesAndZeroSizeDoNotFail) {
    ShowExposed();
    bar.SetPosition(50);
    // An empty background shrinks the control to nothing, and the setters that follow must cope
    // with that size.
    bar.SetBackground(QImage());
    EXPECT_EQ(bar.size(), QSize(0, 0));
    bar.SetPeak(Solid(1, 1, kPeak));
    bar.SetPosition(20);
    bar.SetBackground(Solid(10, 10, kBack));
    bar.SetPeak(QImage());
    bar.SetDecoration(QImage());
    EXPECT_EQ(BarMismatches(QRect()), 0); // no bar picture: nothing over the background

    // Offsets at the ends of their range draw nothing and overflow nothing.
    bar.SetPeak(Solid(8, 6, kPeak));
    // Adding a picture's width to such an offset leaves the 32-bit range: 2147483647 + 4 would
    // wrap to a negative edge and could bring the picture back into view.
    for (int offset : {INT32_MAX, INT32_MIN}) {
        bar.SetPeakX(offset);
        bar.SetPeakY(offset);
        bar.SetDecorX(offset);
        bar.SetDecorY(offset);
        bar.SetDecoration(Solid(4, 4, kDecor));
        EXPECT_EQ(BarMismatches(QRect()), 0) << offset;
    }
}

TEST_F(GlowProgressBar, EverySetterHasPaintedWhenItReturns) {
    Setup(200, 20, pdLeftToRight);
    // Position, Max, Min and direction all get values that differ from the defaults, so a setter
    // that ignores an unchanged value would still have to paint.
    const std::function<void()> setters[] = {
        [&] { bar.SetPosition(30); },
        [&] { bar.SetMax(200); },
        [&] { bar.SetMin(-10); },
        [&] { bar.SetProgressDirection(pdRightToLeft); },
        [&] { bar.SetPeakX(2); },
        [&] { bar.SetPeakY(1); },
        [&] { bar.SetDecorX(3); },
        [&] { bar.SetDecorY(4); },
        [&] { bar.SetBar(Solid(200, 20, kBar)); },
        [&] { bar.SetBackground(Solid(200, 20, kBack)); },
        [&] { bar.SetPeak(Solid(4, 4, kPeak)); },
        [&] { bar.SetDecoration(Solid(4, 4, kDecor)); },
    };
    int index = 0;
    for (const auto& setter : setters) {
        // No events are processed between the two readings, so the count rises only if the setter
        // paints at once; a paint merely scheduled for later would not show.
        const int before = bar.paints;
        setter();
        EXPECT_GT(bar.paints, before) << "setter " << index++;
    }
}

} // namespace
