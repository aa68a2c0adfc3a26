#include "skin/ImgBtn.h"

#include "skin/FrameStrip.h"
#include "skin/ImgBtnAccessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this)) {
    InstallImgBtnAccessibility();
    // Reachable with Tab; a click does not move the focus away from where the player left it.
    setFocusPolicy(Qt::TabFocus);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TImgBtn::OnTimer);
    FTimer->start();
}

TImgBtn::~TImgBtn() {
    FTimer->stop();
}

void TImgBtn::SetAutoSize(bool on) {
    autoSize_ = on;
    FitToPicture();
}

void TImgBtn::FitToPicture() {
    if (!autoSize_ || picture_.IsEmpty())
        return;
    // A size AutoSize did not give is the one the button was laid out with.
    if (size() != autoSized_)
        laidOut_ = size();
    resize(picture_.Width(), picture_.Height());
    autoSized_ = size();
}

QSize TImgBtn::FrameSize() const {
    if (autoSize_ && laidOut_.isValid() && size() == autoSized_)
        return laidOut_;
    return size();
}

void TImgBtn::SetEnabled(bool enabled) {
    // Always the whole state picture: the next tick shows the frame when the state has frames.
    if (enabled) {
        SetPicture(FUpPict);
        FState = Up;
    } else {
        SetPicture(FDisPict);
        FState = Disabled;
        clickArmed_ = false;
    }
    update();
    setEnabled(enabled);
    FEnabled = enabled;
}

void TImgBtn::SetFramesCount(unsigned count) {
    FFrameIndex = 0;
    if (count != 0) {
        framesCount_ = count;
        FFramesReady = false;
    } else {
        framesCount_ = 1;
    }
}

void TImgBtn::SetInterval(unsigned milliseconds) {
    interval_ = milliseconds;
    FTimer->setInterval(static_cast<int>(std::min<unsigned>(milliseconds, INT32_MAX)));
}

void TImgBtn::SetOverPict(const TPicture* picture) {
    FOverPict.Assign(picture);
    Preprocess(FOverPict, FOverFrames);
}

void TImgBtn::SetDownPict(const TPicture* picture) {
    FDownPict.Assign(picture);
    Preprocess(FDownPict, FDownFrames);
}

void TImgBtn::SetUpPict(const TPicture* picture) {
    FUpPict.Assign(picture);
    Preprocess(FUpPict, FUpFrames);
}

void TImgBtn::SetDisPict(const TPicture* picture) {
    FDisPict.Assign(picture);
    Preprocess(FDisPict, FDisFrames);
}

void TImgBtn::SetPicture(const TPicture& picture) {
    picture_ = picture;
    FitToPicture();
    update();
}

const TImgBtn::FrameList& TImgBtn::Frames(BtnState state) const {
    return const_cast<TImgBtn*>(this)->StateFrames(state);
}

TPicture& TImgBtn::StatePicture(BtnState state) {
    switch (state) {
    case Disabled:
        return FDisPict;
    case Down:
        return FDownPict;
    case Over:
        return FOverPict;
    case Up:
        break;
    }
    return FUpPict;
}

TImgBtn::FrameList& TImgBtn::StateFrames(BtnState state) {
    switch (state) {
    case Disabled:
        return FDisFrames;
    case Down:
        return FDownFrames;
    case Over:
        return FOverFrames;
    case Up:
        break;
    }
    return FUpFrames;
}

void TImgBtn::ShowState(BtnState state) {
    const FrameList& frames = StateFrames(state);
    if (FFrameIndex < frames.size())
        SetPicture(*frames[FFrameIndex]);
    else
        SetPicture(StatePicture(state));
}

void TImgBtn::OnTimer() {
    if (!FFramesReady) {
        FFramesReady = true;
        Preprocess(FOverPict, FOverFrames);
        Preprocess(FDownPict, FDownFrames);
        Preprocess(FUpPict, FUpFrames);
        Preprocess(FDisPict, FDisFrames);
    }
    ShowState(static_cast<BtnState>(FState));
    FFrameIndex = (FFrameIndex + 1) % framesCount_;
}

void TImgBtn::Preprocess(const TPicture& picture, FrameList& frames) {
    frames.clear();
    // Against the laid-out size: a whole strip shown before the first tick (AutoSize took its size then)
    // must not make the strips look like single pictures and the single ones look wrong.
    const QSize frame = FrameSize();
    const int w = frame.width();
    const int h = frame.height();
    if (picture.IsEmpty())
        return;
    if (picture.Width() == w && picture.Height() == h)
        return;
    if (!picture.IsPng())
        return;
    const std::int64_t stripHeight = std::int64_t(framesCount_) * h;
    if (picture.Width() == w && picture.Height() == stripHeight) {
        // Other colour types have no three colour bytes per pixel to undo the differences on.
        if (!picture.IsTrueColour())
            return;
        for (QImage& cut : skin::CutFrameStrip(picture.Image(), w, h, framesCount_))
            frames.push_back(std::make_unique<TPicture>(TPicture::Png(cut)));
        return;
    }
    emit FrameSizeMismatch(
        QStringLiteral("Wymiarowości się nie zgadzają w \"%1\".").arg(objectName()),
        QStringLiteral("%1x%2; %3x%4").arg(picture.Width()).arg(picture.Height()).arg(w).arg(stripHeight));
}

void TImgBtn::paintEvent(QPaintEvent*) {
    if (picture_.IsEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_.Image());
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && FEnabled) {
        ShowState(Down);
        FPressed = true;
        FState = Down;
        clickArmed_ = true;
    }
    QWidget::mousePressEvent(event);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a left press on the enabled button released over it, whatever other buttons did.
    const bool left = event->button() == Qt::LeftButton;
    const bool click = left && clickArmed_ && rect().contains(event->position().toPoint());
    if (left)
        clickArmed_ = false;
    if (left && isEnabled()) {
        ShowState(Up);
        FState = Up;
    }
    FPressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

void TImgBtn::enterEvent(QEnterEvent* event) {
    if (isEnabled() && !FPressed) {
        ShowState(Over);
        FState = Over;
    }
    QWidget::enterEvent(event);
}

void TImgBtn::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!event->isAutoRepeat() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        Press();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TImgBtn::Press() {
    if (FEnabled && isEnabled())
        emit clicked();
}

void TImgBtn::leaveEvent(QEvent* event) {
    if (isEnabled() && !FPressed) {
        ShowState(Up);
        FState = Up;
    }
    QWidget::leaveEvent(event);
}
