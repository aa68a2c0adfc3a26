// The skin: premultiplied background, the foreground's region and its drag places.
#include "tests/window/WindowFixture.h"

#include "window/MainWndSkin.h"

#include <QTest>

namespace {

TEST(PremultiplySkin, RoundsEachChannelToNearest) {
    // Expected values worked out by hand: c * a / 255, rounded.
    struct Case {
        QRgb in;
        QRgb out;
    } cases[] = {
        {qRgba(255, 128, 1, 128), qRgba(128, 64, 1, 128)}, // 64.25 -> 64, 0.502 -> 1
        {qRgba(200, 100, 50, 3), qRgba(2, 1, 1, 3)},       // 2.35, 1.18, 0.59
        {qRgba(10, 20, 30, 0), qRgba(0, 0, 0, 0)},         {qRgba(10, 20, 30, 255), qRgba(10, 20, 30, 255)},
        {qRgba(254, 127, 3, 127), qRgba(127, 63, 1, 127)}, // 126.502, 63.25, 1.49
    };
    QImage picture(int(std::size(cases)), 1, QImage::Format_ARGB32);
    for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, 0, cases[x].in);
    const QImage out = PremultiplySkin(picture);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < picture.width(); ++x) {
        const QRgb got = reinterpret_cast<const QRgb*>(out.constScanLine(0))[x];
        EXPECT_EQ(got, cases[x].out) << "case " << x << std::hex << " got " << got;
    }
}

TEST(TransparentPixels, OnlyAlphaZeroAndNoneWithoutAlpha) {
    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(9, 9, 9, 255));
    picture.setPixel(0, 0, qRgba(9, 9, 9, 0));
    picture.setPixel(1, 0, qRgba(9, 9, 9, 0));
    picture.setPixel(3, 1, qRgba(9, 9, 9, 0));
    picture.setPixel(2, 1, qRgba(9, 9, 9, 1)); // faint is not transparent
    const QRegion region = TransparentPixels(picture, QPoint(10, 20));
    EXPECT_EQ(region, QRegion(10, 20, 2, 1) + QRegion(13, 21, 1, 1));
    // A picture without per-pixel alpha keeps the button's whole rectangle.
    EXPECT_TRUE(TransparentPixels(picture.convertToFormat(QImage::Format_RGB32), QPoint()).isEmpty());
}

// Where nothing blends, a window keeps the pixels at least half opaque, each in its own colour: a soft
// shadow falls outside, so the desktop shows there rather than a dark halo.
TEST(OpaquePixels, KeepsHalfOpaqueAndAboveInTheirOwnColour) {
    const int alphas[] = {0, 1, 64, 127, 128, 200, 255};
    QImage picture(int(std::size(alphas)), 1, QImage::Format_ARGB32);
    for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, 0, qRgba(200, 100, 50, alphas[x]));
    const QRegion shape = OpaquePixels(picture);
    const QImage solid = SolidSkin(picture);
    for (int x = 0; x < picture.width(); ++x) {
        EXPECT_EQ(shape.contains(QPoint(x, 0)), alphas[x] >= 128) << "alpha " << alphas[x];
        EXPECT_EQ(solid.pixel(x, 0), qRgba(200, 100, 50, 255)) << "alpha " << alphas[x];
    }
    EXPECT_EQ(OpaquePixels(picture.convertToFormat(QImage::Format_RGB32)), QRegion(picture.rect()));
}

using Composition = WindowTest;

TEST_F(Composition, BackgroundShowsThePremultipliedSkinAndKeepsNoControls) {
    QImage skin;
    TPngPack pack;
    EXPECT_EQ(pack.Load(platform::ResourceId::Number(1)), skin::PackError::None);
    pack.GetImage(-1, skin);
    EXPECT_EQ(Bg().size(), skin.size());
    EXPECT_EQ(Bg().SkinImage(), PremultiplySkin(skin));
    EXPECT_TRUE(Bg().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(Bg().Controls().empty());
    EXPECT_EQ(Bg().lblStatus, nullptr);
    // The foreground is the only child left, lying exactly over it.
    EXPECT_EQ(Bg().findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(Fg().parentWidget(), &Bg());
    EXPECT_EQ(Fg().geometry(), QRect(0, 0, 800, 600));
    EXPECT_TRUE(Bg().windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(Composition, RegionIsTheVisibleControlsAndPanelMinusTransparentButtonPixels) {
    const QRegion region = Fg().mask();
    struct Place {
        const char* what;
        QPoint at;
        bool inside;
    } places[] = {
        {"status line", {300, 329}, true},
        {"file bar", {400, 345}, true},
        {"total bar", {166, 359}, true},
        {"speed line", {170, 385}, true},
        {"hidden Panel1", {780, 10}, true},
        {"Close centre", {741, 101}, true},
        {"Close transparent corner", {722, 89}, false},
        {"Website medallion centre", {300, 240}, true},
        {"Website corner outside the medallion", {273, 216}, false},
        {"skin between controls", {200, 200}, false},
        {"hidden language button", {780, 58}, false},
        {"hidden LbBtn", {486, 40}, false},
        {"Start centre", {440, 426}, true},
    };
    for (const Place& p : places)
        EXPECT_EQ(region.contains(p.at), p.inside) << p.what;
}

TEST_F(Composition, ControlsShownOrHiddenLaterChangeTheRegion) {
    const QPoint language(780, 58); // engBtn, hidden by the layout
    const QPoint status(300, 329);
    ASSERT_FALSE(Fg().mask().contains(language));
    Fg().engBtn->show();
    EXPECT_TRUE(Fg().mask().contains(language));
    Fg().lblStatus->hide();
    EXPECT_FALSE(Fg().mask().contains(status));
    Fg().engBtn->hide();
    Fg().lblStatus->show();
    EXPECT_FALSE(Fg().mask().contains(language));
    EXPECT_TRUE(Fg().mask().contains(status));
}

TEST_F(Composition, DragPlacesAreTaggedLabelsAndBarsOnly) {
    struct Place {
        const char* what;
        QPoint at;
        bool drags;
    } places[] = {
        {"status line", {300, 329}, true}, {"file bar", {400, 345}, true},
        {"total bar", {400, 370}, true},   {"size line", {600, 385}, true},
        {"button", {741, 101}, false},     {"Panel1, Tag 0", {780, 10}, false},
        {"Start", {440, 426}, false},      {"outside every control", {200, 200}, false},
    };
    // Both windows answer through one decider.
    bool& lastHitWasDrag = Bg().Drags().lastHitWasDrag;
    ASSERT_EQ(&Fg().Drags(), &Bg().Drags());
    for (const Place& p : places) {
        lastHitWasDrag = !p.drags;
        EXPECT_EQ(Fg().HitTest(Fg().mapToGlobal(p.at)), p.drags) << p.what;
        EXPECT_EQ(lastHitWasDrag, p.drags) << p.what;
    }
    // The background window drags wherever it is hit, and says it was not the foreground's drag.
    lastHitWasDrag = true;
    EXPECT_TRUE(Bg().HitTest(Bg().mapToGlobal(QPoint(5, 5))));
    EXPECT_FALSE(lastHitWasDrag);
    // A disabled window gives no answer.
    Fg().setEnabled(false);
    lastHitWasDrag = true;
    EXPECT_FALSE(Fg().HitTest(Fg().mapToGlobal(QPoint(300, 329))));
    EXPECT_TRUE(lastHitWasDrag);
}

TEST_F(Composition, PressesDragFromLabelsBarsAndSkinButClickButtons) {
    // A press goes to the widget the pointer is over, as the application would route it; the masked
    // foreground lets presses outside its region fall through to the main window.
    auto press = [&](QPoint local) {
        QWidget* target = Bg().childAt(local);
        if (target == nullptr)
            target = &Bg();
        QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(&Bg(), local));
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(&Bg(), local));
        return target;
    };
    press({300, 329});
    EXPECT_EQ(drags.size(), 1u) << "status line";
    press({400, 370});
    EXPECT_EQ(drags.size(), 2u) << "total bar";
    press({200, 200});
    EXPECT_EQ(drags.size(), 3u) << "skin outside every control";
    EXPECT_EQ(press({273, 216}), &Bg()) << "transparent pixel of a button";
    EXPECT_EQ(drags.size(), 4u);
    int clicks = 0;
    QObject::connect(Fg().WebsiteBtn, &TImgBtn::clicked, [&] { ++clicks; });
    UrlRecorder urls;
    EXPECT_EQ(press({300, 240}), Fg().WebsiteBtn);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(drags.size(), 4u) << "a button press clicks, never drags";
    press({780, 10});
    EXPECT_EQ(drags.size(), 4u) << "Panel1";
}

// A button picture that is neither one frame nor a strip: the window says so in the button's box.
TEST_F(Composition, AButtonPictureOfTheWrongSizeShowsItsBox) {
    TImgBtn* start = Fg().StartBtn;
    const QSize frame = start->FrameSize();
    QImage image(frame.width() + 1, frame.height(), QImage::Format_ARGB32);
    image.fill(Qt::red);
    const TPicture picture = TPicture::Png(image);
    boxes.clear();
    start->SetUpPict(&picture);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Wymiarowości się nie zgadzają w \"StartBtn\"."));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("%1x%2; %3x%4")
                                    .arg(frame.width() + 1)
                                    .arg(frame.height())
                                    .arg(frame.width())
                                    .arg(std::int64_t(start->FramesCount()) * frame.height()));
}

} // namespace
