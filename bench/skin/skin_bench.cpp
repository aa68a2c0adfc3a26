// Time per call of the two hot paths of the skin: repainting the 495 x 23 progress bar on every position
// change, and cutting the 201 x 2400 Start strip into 60 frames. Runs on the offscreen platform.
// Usage: vendaria-skin-bench [paints] [cuts]
#include "skin/FrameStrip.h"
#include "skin/GlowProgressBar.h"
#include "skin/ImgBtn.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// An image whose colours change from pixel to pixel, with one alpha throughout. The masks wrap
// each channel into 0 to 255: row 29 gives 29 * 9 = 261, stored as 5.
QImage Gradient(int w, int h, int alpha) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x & 0xFF, y * 9 & 0xFF, (x + y) & 0xFF, alpha));
    return image;
}

// The mean over all calls, loop overhead included. The index is passed on so a step can vary its
// input; calls must be above zero, as the total is divided by it.
template <typename F> double MicrosPerCall(int calls, F&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication picks its platform when constructed, so the variable has to be set before this
    // line. The 0 above keeps a value already present in the environment.
    QApplication app(argc, argv);
    const int paints = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int cuts = argc > 2 ? std::atoi(argv[2]) : 100;

    TGlowProgressBar bar;
    bar.SetBackground(Gradient(495, 23, 255));
    bar.SetBar(Gradient(495, 23, 200));
    bar.SetPeak(Gradient(23, 23, 160));
    bar.SetDecoration(Gradient(495, 23, 60));
    bar.SetPeakX(-1);
    bar.show();
    // Until the window is exposed there is nothing to paint on, and the repaint figure would
    // measure no painting.
    if (!QTest::qWaitForWindowExposed(&bar))
        return 1;
    // Positions run from 0 to 100 and start again, so neighbouring calls always differ: call 100
    // sets 100, call 101 sets 0.
    const double paint = MicrosPerCall(paints, [&](int i) { bar.SetPosition(i % 101); });
    const double compose = MicrosPerCall(paints, [&](int) { bar.Compose(); });

    // 60 frames of 40 rows make the 2400 rows of the strip.
    const QImage strip = Gradient(201, 2400, 255);
    const double cut = MicrosPerCall(cuts, [&](int) { skin::CutFrameStrip(strip, 201, 40, 60); });
    TImgBtn button;
    button.resize(201, 40);
    button.SetFramesCount(60);
    // Built once outside the timed loop, so the setter's figure leaves out making the picture.
    const TPicture picture = TPicture::Png(strip);
    const double setter = MicrosPerCall(cuts, [&](int) { button.SetUpPict(&picture); });
    // copy() duplicates the pixels, unlike assigning a QImage, which shares them; this gives the
    // cutting times a scale.
    const double copy = MicrosPerCall(cuts, [&](int) { (void)strip.copy(); });

    std::printf("progress bar 495x23, SetPosition with repaint: %9.1f us/call (%d calls)\n", paint, paints);
    std::printf("progress bar 495x23, composition only:        %9.1f us/call (%d calls)\n", compose, paints);
    std::printf("strip 201x2400 -> 60 frames, CutFrameStrip:   %9.1f us/call (%d calls)\n", cut, cuts);
    std::printf("strip 201x2400 -> 60 frames, SetUpPict:       %9.1f us/call (%d calls)\n", setter, cuts);
    std::printf("baseline: one copy of the 201x2400 strip:     %9.1f us/call\n", copy);
    return 0;
}
