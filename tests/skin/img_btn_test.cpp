/*
 * Drives a TImgBtn in a real window by mouse, keyboard, accessibility actions and direct calls of
 * OnTimer, and checks its state, shown picture, size and clicks. The ImgBtn fixture works with one
 * plain picture per state, and ImgBtnStrip builds on it for animated strips of 60 frames. For
 * those, Frame makes the pictures, Strip packs them as differences, Decoded passes them through a
 * PNG file, and what the button shows is compared with Expected. Size complaints signalled by the
 * button collect in boxes, while shown has to stay empty to the end of every test.
 */
#include "platform/MessageBox.h"
#include "skin/ImgBtn.h"
#include "tests/skin/test_images.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Four different opaque colours, one per state, so a single pixel tells which picture is on show.
const QRgb kUp = qRgb(200, 0, 0);
const QRgb kOver = qRgb(0, 200, 0);
const QRgb kDown = qRgb(0, 0, 200);
const QRgb kDis = qRgb(90, 90, 90);

TPicture Solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return TPicture::Png(image);
}

// A real PNG file, decoded the way layout and pack pictures are.
TPicture Decoded(const QImage& image) {
    TPicture picture;
    // EXPECT and not ASSERT, because the fatal form returns without a value and would not compile
    // in a function that returns a picture.
    EXPECT_TRUE(picture.LoadFromData(PngFile(image)));
    return picture;
}

struct Box {
    QString text;
    QString caption;
};

// The window is a member and owns the button as its child, so the button goes with it and must not
// be deleted by a test.
class ImgBtn : public testing::Test {
protected:
    void SetUp() override {
        // The presenter is global and its lambda holds this fixture, so TearDown has to take it
        // away before the fixture is destroyed.
        platform::SetMessageBoxPresenter(
            [this](const QString& text, const QString&, platform::MbIcon) { shown.push_back(text); });
        window.resize(400, 300);
        btn = new TImgBtn(&window);
        // Connected before the button gets any picture, so that no complaint about a size is
        // missed.
        RecordMismatches(*btn);
        btn->setObjectName(QStringLiteral("StartBtn"));
        btn->move(50, 50);
        btn->SetAutoSize(true);
        window.show();
        // The mouse moves are sent to the window, which has to be on screen before they can reach
        // the button under them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        platform::SetMessageBoxPresenter(nullptr);
        EXPECT_TRUE(shown.empty()) << "the window shows the box, not the button";
    }

    // The boxes the window would show.
    void RecordMismatches(TImgBtn& button) {
        // The button is also the context object, so the connection ends with it. That matters for
        // buttons a test makes for itself and destroys before the fixture.
        QObject::connect(&button, &TImgBtn::FrameSizeMismatch, &button,
                         [this](const QString& text, const QString& caption) {
                             boxes.push_back({text, caption});
                         });
    }

    // The pictures are locals and gone on return, so the setters may not hold on to the pointers
    // they get.
    void GiveStatePictures() {
        const TPicture up = Solid(20, 10, kUp), over = Solid(20, 10, kOver), down = Solid(20, 10, kDown),
                       dis = Solid(20, 10, kDis);
        btn->SetUpPict(&up);
        btn->SetOverPict(&over);
        btn->SetDownPict(&down);
        btn->SetDisPict(&dis);
        // Setting the pictures alone is not enough for the tests: enabling puts the button in the
        // Up state and its picture on show.
        btn->SetEnabled(true);
    }

    // An empty picture gives 0, which has no alpha and so can never equal one of the opaque state
    // colours.
    QRgb Shown() const { return btn->Picture().IsEmpty() ? 0 : btn->Picture().Image().pixel(0, 0); }
    // In window terms. The button sits at (50, 50) and measures 20 x 10 with the state pictures,
    // so this is its point (5, 5).
    QPoint Inside() const { return QPoint(55, 55); }
    void MoveTo(QPoint at) { QTest::mouseMove(&window, at); }
    // Buttons go to the button itself (QTest does not route them to children); at is in window terms.
    void Press(Qt::MouseButton button, QPoint at) {
        // mapFrom turns window terms into the button's own: (200, 200) becomes (150, 150), well
        // outside it, which is how a release off the button is made.
        QTest::mousePress(btn, button, {}, btn->mapFrom(&window, at));
    }
    void Release(Qt::MouseButton button, QPoint at) {
        QTest::mouseRelease(btn, button, {}, btn->mapFrom(&window, at));
    }

    // What a platform that reports crossings during a press delivers.
    void SendEnter() {
        // Sent straight to the button, so the crossing arrives even where Qt itself would hold it
        // back during a press. The real pointer does not move.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), btn->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(btn, &enter);
    }
    void SendLeave() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(btn, &leave);
    }

    QWidget window;
    TImgBtn* btn = nullptr;
    std::vector<Box> boxes;
    std::vector<QString> shown;
};

TEST_F(ImgBtn, StartsUpWithNothingShown) {
    EXPECT_EQ(btn->State(), TImgBtn::Up);
    EXPECT_TRUE(btn->Picture().IsEmpty());
    EXPECT_FALSE(btn->Pressed());
    EXPECT_TRUE(btn->Enabled());
    EXPECT_EQ(btn->FramesCount(), 1u);
    EXPECT_EQ(btn->Interval(), 1000u);
}

TEST_F(ImgBtn, StateTableWithTheMouse) {
    GiveStatePictures();
    QSignalSpy clicks(btn, &TImgBtn::clicked);
    EXPECT_EQ(btn->size(), QSize(20, 10));
    // What to do, and what must hold right afterwards; clicks is the running total and not the
    // clicks of that step.
    struct Step {
        const char* what;
        std::function<void()> act;
        int state;
        QRgb shown;
        bool pressed;
        int clicks;
    };
    // Each step starts where the one before it ended, so a step put in or moved changes what the
    // later ones should expect.
    const Step steps[] = {
        {"enter", [&] { MoveTo(Inside()); }, TImgBtn::Over, kOver, false, 0},
        {"left down", [&] { Press(Qt::LeftButton, Inside()); }, TImgBtn::Down, kDown, true, 0},
        {"left up inside: up, not over", [&] { Release(Qt::LeftButton, Inside()); }, TImgBtn::Up, kUp, false,
         1},
        {"leave", [&] { MoveTo(QPoint(200, 200)); }, TImgBtn::Up, kUp, false, 1},
        {"enter again", [&] { MoveTo(Inside()); }, TImgBtn::Over, kOver, false, 1},
        {"right down changes nothing", [&] { Press(Qt::RightButton, Inside()); }, TImgBtn::Over, kOver, false,
         1},
        {"right up changes nothing", [&] { Release(Qt::RightButton, Inside()); }, TImgBtn::Over, kOver, false,
         1},
        {"left down", [&] { Press(Qt::LeftButton, Inside()); }, TImgBtn::Down, kDown, true, 1},
        {"leave while pressed", [&] { MoveTo(QPoint(200, 200)); }, TImgBtn::Down, kDown, true, 1},
        {"leave and enter reported while pressed", [&] { SendLeave(), SendEnter(), SendLeave(); },
         TImgBtn::Down, kDown, true, 1},
        {"release outside: no click", [&] { Release(Qt::LeftButton, QPoint(200, 200)); }, TImgBtn::Up, kUp,
         false, 1},
        {"leave", [&] { MoveTo(QPoint(210, 200)); }, TImgBtn::Up, kUp, false, 1},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(btn->State(), step.state) << step.what;
        EXPECT_EQ(Shown(), step.shown) << step.what;
        EXPECT_EQ(btn->Pressed(), step.pressed) << step.what;
        EXPECT_EQ(clicks.count(), step.clicks) << step.what;
    }
}

TEST_F(ImgBtn, AnyReleaseClearsPressed) {
    GiveStatePictures();
    MoveTo(Inside());
    Press(Qt::LeftButton, Inside());
    ASSERT_TRUE(btn->Pressed());
    // A right-button release while the left is held clears it all the same; the state stays.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), btn->mapToGlobal(QPointF(5, 5)),
                        Qt::RightButton, Qt::LeftButton, {});
    // The event says that the right button went up while the left is still down, a mix sent by
    // hand to set both values exactly.
    QApplication::sendEvent(btn, &release);
    EXPECT_FALSE(btn->Pressed());
    EXPECT_EQ(btn->State(), TImgBtn::Down);
    EXPECT_EQ(Shown(), kDown);
    // Hovering works again while the left button is still held.
    SendLeave();
    EXPECT_EQ(btn->State(), TImgBtn::Up);
    SendEnter();
    EXPECT_EQ(btn->State(), TImgBtn::Over);
    // Pressed was already cleared above, yet the left release inside still counts as a click, and
    // the state goes to Up though the pointer is over the button.
    QSignalSpy clicks(btn, &TImgBtn::clicked);
    Release(Qt::LeftButton, Inside());
    EXPECT_EQ(btn->State(), TImgBtn::Up);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ImgBtn, DisabledButtonIgnoresTheMouse) {
    GiveStatePictures();
    QSignalSpy clicks(btn, &TImgBtn::clicked);
    btn->SetEnabled(false);
    EXPECT_EQ(btn->State(), TImgBtn::Disabled);
    EXPECT_EQ(Shown(), kDis);
    EXPECT_FALSE(btn->Enabled());
    // A full visit of the mouse, in, down, up and out, must leave no trace. Enabling afterwards
    // starts from Up and not from some state the mouse left behind.
    MoveTo(Inside());
    Press(Qt::LeftButton, Inside());
    Release(Qt::LeftButton, Inside());
    MoveTo(QPoint(200, 200));
    EXPECT_EQ(btn->State(), TImgBtn::Disabled);
    EXPECT_EQ(Shown(), kDis);
    EXPECT_EQ(clicks.count(), 0);
    btn->SetEnabled(true);
    EXPECT_EQ(btn->State(), TImgBtn::Up);
    EXPECT_EQ(Shown(), kUp);
}

// 60 frames of 201 x 40: colours change with the frame, alpha with the pixel.
QImage Frame(int k) {
    // Pixel (10, 4) of frame 2, for example, has red 70 + 26 = 96, green 20 + 2 = 22, blue 17 and
    // alpha 14 * 3 = 42. As 13 is odd, k * 13 differs modulo 256 for all 60 frames, so a wrong
    // frame cannot pass for the right one.
    QImage frame(201, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 201; ++x)
            frame.setPixel(
                x, y,
                qRgba((x * 7 + k * 13) & 0xFF, (y * 5 + k) & 0xFF, (k < 30 ? 17 : 99), (x + y) * 3 & 0xFF));
    return frame;
}

// The strip written the way the format says: block 0 is frame 0, block k the XOR of frames k and k - 1;
// alphas of later blocks are noise that must not matter.
QImage Strip(int count, int height, const std::function<QImage(int)>& frame) {
    QImage strip(201, count * height, QImage::Format_ARGB32);
    // Still null while block 0 is written, which is why the XOR is left out for k = 0.
    QImage previous;
    for (int k = 0; k < count; ++k) {
        const QImage current = frame(k);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 201; ++x) {
                // At x = 0, red is 13 in frame 1 and 26 in frame 2, so block 2 stores 13 ^ 26 =
                // 23. The reader gets the frame back as 13 ^ 23 = 26, which needs every earlier
                // block undone first.
                QRgb value = current.pixel(x, y);
                if (k > 0)
                    value = qRgba(qRed(value) ^ qRed(previous.pixel(x, y)),
                                  qGreen(value) ^ qGreen(previous.pixel(x, y)),
                                  qBlue(value) ^ qBlue(previous.pixel(x, y)), (x * 31 + k) & 0xFF);
                strip.setPixel(x, k * height + y, value);
            }
        // Keeps the plain frame and not the block just written, since each difference is taken
        // against the real picture before it.
        previous = current;
    }
    return strip;
}

// Frame k as the button must show it: its colours with frame 0's alpha.
QImage Expected(int k) {
    QImage expected = Frame(k);
    const QImage first = Frame(0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 201; ++x) {
            const QRgb c = expected.pixel(x, y);
            expected.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), qAlpha(first.pixel(x, y))));
        }
    return expected;
}

bool SameImage(const QImage& a, const QImage& b) {
    // QImage calls two images of different formats unequal even if they look alike, so both are
    // brought to one format first.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// A button of fixed size, 201 x 40, that expects 60 frames. A fitting strip is therefore 201 wide
// and 60 * 40 = 2400 high.
class ImgBtnStrip : public ImgBtn {
protected:
    void SetUp() override {
        // Must come first, as it creates the button the next lines set up.
        ImgBtn::SetUp();
        btn->SetAutoSize(false);
        btn->resize(201, 40);
        btn->SetFramesCount(60);
        btn->SetInterval(30);
    }
};

TEST_F(ImgBtnStrip, SixtyFramesCycleOnTheTicks) {
    const TPicture strip = Decoded(Strip(60, 40, Frame));
    btn->SetUpPict(&strip);
    ASSERT_EQ(btn->Frames(TImgBtn::Up).size(), 60u);
    std::vector<QImage> expected;
    for (int k = 0; k < 60; ++k)
        expected.push_back(Expected(k));
    // 125 ticks are two full rounds and five frames more, so the wrap from frame 59 to frame 0 is
    // passed twice. Tick 124 shows frame 4.
    for (int tick = 0; tick < 125; ++tick) {
        btn->OnTimer();
        ASSERT_TRUE(SameImage(btn->Picture().Image(), expected[tick % 60])) << "tick " << tick;
    }
    // The index names the frame to be shown next: after the last tick it is 5, one ahead of the
    // picture.
    EXPECT_EQ(btn->FrameIndex(), 125u % 60u);
}

TEST_F(ImgBtnStrip, TheTimerDrivesTheFrames) {
    const TPicture strip = Decoded(Strip(60, 40, Frame));
    btn->SetUpPict(&strip);
    btn->SetInterval(5);
    // An index of 3 means that frame 2 was shown last, so the picture can no longer be frame 0.
    // Here the event loop runs, and the ticks come from the button's own timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return btn->FrameIndex() >= 3; }, 5000));
    EXPECT_FALSE(SameImage(btn->Picture().Image(), Expected(0)));
}

TEST_F(ImgBtnStrip, AllZeroDifferencesRepeatFrameZero) {
    const QImage first = Frame(0);
    // The same frame 60 times makes every colour difference zero, while the alphas of the later
    // blocks still hold noise. Any of that noise let through would make a frame differ from the
    // first.
    const TPicture strip = Decoded(Strip(60, 40, [&](int) { return first; }));
    btn->SetUpPict(&strip);
    ASSERT_EQ(btn->Frames(TImgBtn::Up).size(), 60u);
    for (const auto& frame : btn->Frames(TImgBtn::Up))
        EXPECT_TRUE(SameImage(frame->Image(), first));
}

TEST_F(ImgBtnStrip, FirstTickCutsWhatWasCopiedInPlace) {
    // Writing through the reference goes round SetUpPict, so nothing is cut at this point and the
    // frames stay empty until a tick.
    btn->UpPict() = Decoded(Strip(60, 40, Frame));
    EXPECT_TRUE(btn->Frames(TImgBtn::Up).empty());
    btn->OnTimer();
    ASSERT_EQ(btn->Frames(TImgBtn::Up).size(), 60u);
    EXPECT_TRUE(SameImage(btn->Picture().Image(), Expected(0)));

    // Copied in place again: the old frames keep playing until a new frame count asks for a new cut.
    btn->UpPict() = Solid(201, 40, kUp);
    btn->OnTimer();
    EXPECT_TRUE(SameImage(btn->Picture().Image(), Expected(1)));
    // The count is the same 60 as before, but setting it still asks for a new cut. The plain
    // picture, one frame high, yields no frames and no complaint, so it is shown whole.
    btn->SetFramesCount(60);
    btn->OnTimer();
    EXPECT_TRUE(btn->Frames(TImgBtn::Up).empty());
    EXPECT_EQ(Shown(), kUp);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ImgBtnStrip, DisablingShowsTheWholePictureThenTheSharedFrame) {
    const TPicture strip = Decoded(Strip(60, 40, Frame));
    btn->SetUpPict(&strip);
    btn->SetDisPict(&strip);
    for (int i = 0; i < 5; ++i)
        btn->OnTimer();
    btn->SetEnabled(false);
    EXPECT_EQ(btn->Picture().Height(), 2400);
    // All states share one index. Five ticks showed frames 0 to 4 of the Up strip, so the Disabled
    // strip goes on with frame 5 and not from its start.
    btn->OnTimer();
    EXPECT_TRUE(SameImage(btn->Picture().Image(), Expected(5)));
}

TEST_F(ImgBtnStrip, SizeMismatchShowsTheBoxAndCutsNothing) {
    // One row short of 2400, the smallest error in height there can be.
    const TPicture strip = Decoded(Strip(60, 40, Frame).copy(0, 0, 201, 2399));
    btn->SetUpPict(&strip);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Wymiarowości się nie zgadzają w \"StartBtn\"."));
    // The size the picture has comes first, then the size it should have: the button's width and
    // 60 times its height of 40.
    EXPECT_EQ(boxes[0].caption, QStringLiteral("201x2399; 201x2400"));
    EXPECT_TRUE(btn->Frames(TImgBtn::Up).empty());
    btn->OnTimer(); // the first tick cuts again, and says so again
    EXPECT_EQ(boxes.size(), 2u);
    // With no frames to play, the strip is shown as it is, in its full height.
    EXPECT_EQ(btn->Picture().Height(), 2399);
}

TEST_F(ImgBtnStrip, PicturesThatAreNoTrueColourStripGetNoFrames) {
    const QImage strip = Strip(60, 40, Frame);
    const TPicture cases[] = {
        Decoded(strip.convertToFormat(QImage::Format_Indexed8)),
        Decoded(strip.convertToFormat(QImage::Format_Grayscale8)),
        TPicture::Other(strip),
        Solid(201, 40, kUp),
        TPicture(),
    };
    // Makes sure the PNG really came back with a palette; decoded to true colour it would no
    // longer test what it is here for.
    ASSERT_EQ(cases[0].Image().format(), QImage::Format_Indexed8);
    for (const TPicture& picture : cases) {
        btn->SetUpPict(&picture);
        EXPECT_TRUE(btn->Frames(TImgBtn::Up).empty());
    }
    // A null pointer is allowed and empties the picture.
    btn->SetUpPict(nullptr);
    EXPECT_TRUE(btn->UpPict().IsEmpty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ImgBtnStrip, FramesCountZeroIsOne) {
    const TPicture strip = Decoded(Strip(60, 40, Frame));
    btn->SetUpPict(&strip);
    for (int i = 0; i < 7; ++i)
        btn->OnTimer();
    // Seven ticks have moved the index to 7, so the 0 below shows that setting the count also
    // resets it.
    btn->SetFramesCount(0);
    EXPECT_EQ(btn->FramesCount(), 1u);
    EXPECT_EQ(btn->FrameIndex(), 0u);
    // Not a new count: no new cut, and the index stays on frame 0.
    for (int i = 0; i < 3; ++i) {
        btn->OnTimer();
        EXPECT_EQ(btn->FrameIndex(), 0u);
        EXPECT_TRUE(SameImage(btn->Picture().Image(), Expected(0)));
    }
    // The old cut is still there in full, but with a count of 1 only its first frame is played.
    EXPECT_EQ(btn->Frames(TImgBtn::Up).size(), 60u);
}

TEST_F(ImgBtnStrip, AutoSizeFollowsTheShownPicture) {
    btn->SetAutoSize(true);
    const TPicture strip = Decoded(Strip(60, 40, Frame));
    btn->SetUpPict(&strip);
    btn->OnTimer();        // the first cut, at 201 x 40
    btn->SetEnabled(true); // the whole strip
    EXPECT_EQ(btn->size(), QSize(201, 2400));
    btn->OnTimer(); // a frame again
    EXPECT_EQ(btn->size(), QSize(201, 40));
    // A cut made while the button has the strip's size still cuts against the laid-out size.
    btn->SetEnabled(true);
    // The button is 2400 high at this moment. Measured against that, a strip would need 60 * 2400
    // = 144000 rows and this one would be refused.
    btn->SetUpPict(&strip);
    EXPECT_EQ(btn->Frames(TImgBtn::Up).size(), 60u);
    btn->OnTimer();
    EXPECT_EQ(btn->size(), QSize(201, 40));
    EXPECT_TRUE(boxes.empty());
}

// Start as the window gives it its pictures: strips and a 201 x 40 disabled picture copied in place, the
// button disabled, and the run's end (SetEnabled) before or after the first tick.
TEST_F(ImgBtnStrip, StartAnimatesHoweverFastTheRunEnds) {
    // ticksBeforeTheEnd counts the ticks while the button is still disabled, and boxes is the
    // number of size complaints expected in the whole case.
    struct Case {
        const char* what;
        int ticksBeforeTheEnd;
        int upStripHeight;
        std::size_t boxes;
    };
    const Case cases[] = {
        {"run ends before the first tick", 0, 2400, 0},
        {"run ends after the first tick", 1, 2400, 0},
        {"run ends after some ticks", 7, 2400, 0},
        {"a strip of the wrong size, early end", 0, 2399, 1},
        {"a strip of the wrong size, late end", 1, 2399, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        // Lives on the stack with the window as its parent, which works because it is destroyed
        // first, at the end of each round, and then takes itself off the window's list of
        // children.
        TImgBtn start(&window);
        RecordMismatches(start);
        start.setObjectName(QStringLiteral("StartBtn"));
        start.setGeometry(340 - 300, 10, 201, 40);
        start.SetAutoSize(true);
        start.SetFramesCount(60);
        start.SetInterval(30);
        const QImage strip = Strip(60, 40, Frame);
        // Only the Up strip gets the height under test. Down and Over always fit, so the check on
        // Down below shows that one bad strip does not keep the others from being cut.
        start.UpPict() = Decoded(strip.copy(0, 0, 201, c.upStripHeight));
        start.DownPict() = Decoded(strip);
        start.OverPict() = Decoded(strip);
        start.DisPict() = Solid(201, 40, kDis);
        start.SetPicture(start.DisPict());
        start.SetEnabled(false);
        for (int i = 0; i < c.ticksBeforeTheEnd; ++i)
            start.OnTimer();
        start.SetEnabled(true);
        start.OnTimer();
        start.OnTimer();
        // In the bad cases exactly one complaint, however many ticks follow: the cut is tried once
        // and not on every tick.
        ASSERT_EQ(boxes.size(), c.boxes);
        EXPECT_TRUE(start.Frames(TImgBtn::Disabled).empty());
        EXPECT_EQ(start.Frames(TImgBtn::Down).size(), 60u);
        if (c.boxes == 0) {
            EXPECT_EQ(start.Frames(TImgBtn::Up).size(), 60u);
            EXPECT_EQ(start.size(), QSize(201, 40));
            // Two more ticks follow the early ones, so n + 2 frames have been shown and the last
            // is n + 1: frame 1 with no early tick, frame 8 with seven.
            EXPECT_TRUE(SameImage(start.Picture().Image(), Expected(int(c.ticksBeforeTheEnd + 1) % 60)));
        } else {
            EXPECT_EQ(boxes[0].text, QStringLiteral("Wymiarowości się nie zgadzają w \"StartBtn\"."));
            EXPECT_EQ(boxes[0].caption, QStringLiteral("201x2399; 201x2400"));
            EXPECT_TRUE(start.Frames(TImgBtn::Up).empty());
        }
    }
}

TEST_F(ImgBtn, KeyboardAndAssistiveTechnologyPressTheButton) {
    GiveStatePictures();
    btn->setAccessibleName(QStringLiteral("Start"));
    int clicks = 0;
    QObject::connect(btn, &TImgBtn::clicked, [&] { ++clicks; });
    EXPECT_EQ(btn->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(btn, key);
    // A plain letter must do nothing, so the three clicks counted next belong to Return, Enter and
    // Space.
    QTest::keyClick(btn, Qt::Key_A);
    EXPECT_EQ(clicks, 3);

    // Qt keeps this interface and destroys it with the button, so the test must not delete it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(btn);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Start"));
    EXPECT_TRUE(a->state().focusable);
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 4);

    btn->SetEnabled(false);
    QTest::keyClick(btn, Qt::Key_Space);
    // The action is called on the interface directly, past any check a screen reader would make,
    // so the button itself has to refuse while disabled.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 4) << "a disabled button is not pressed";
    EXPECT_TRUE(a->state().disabled);
}

TEST_F(ImgBtn, TransparentPixelsStayInTheShownPicture) {
    QImage image(4, 4, QImage::Format_ARGB32);
    // White under zero alpha: if the alpha were lost on the way, these pixels would come out white
    // and not as the window's background.
    image.fill(qRgba(255, 255, 255, 0));
    image.setPixel(1, 1, kUp);
    const TPicture picture = Decoded(image);
    btn->SetUpPict(&picture);
    btn->SetEnabled(true);
    EXPECT_EQ(qAlpha(btn->Picture().Image().pixel(0, 0)), 0);
    EXPECT_EQ(btn->Picture().Image().pixel(1, 1), kUp);
    // Painted blended over the window behind it.
    const QImage shot = window.grab(QRect(50, 50, 4, 4)).toImage();
    // The grab starts at the button's corner, so its pixel (0, 0) is the button's own. The mask
    // drops the alpha, and only the colours are compared.
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, window.palette().window().color().rgb() & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF, kUp & 0xFFFFFF);
}

} // namespace
