#pragma once

#include "skin/Picture.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

// The skinned button: shows one of four state pictures (up, over, down, disabled) at the picture's own
// size, blended over what lies behind it, and can animate each state from a vertical strip of frames.
class TImgBtn : public QWidget {
    Q_OBJECT

public:
    enum BtnState { Disabled = 0, Down = 1, Over = 2, Up = 3 };
    using FrameList = std::vector<std::unique_ptr<TPicture>>;

    explicit TImgBtn(QWidget* parent = nullptr);
    ~TImgBtn() override;

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    unsigned FramesCount() const { return framesCount_; }
    void SetFramesCount(unsigned count);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);

    // Setters copy the picture (null: empty) and cut that state's frames.
    void SetOverPict(const TPicture* picture);
    void SetDownPict(const TPicture* picture);
    void SetUpPict(const TPicture* picture);
    void SetDisPict(const TPicture* picture);
    // The state picture objects themselves: content copied in here is not cut until the next cut.
    TPicture& OverPict() { return FOverPict; }
    TPicture& DownPict() { return FDownPict; }
    TPicture& UpPict() { return FUpPict; }
    TPicture& DisPict() { return FDisPict; }

    // The picture shown now (the region of the window is cut from its alpha).
    const TPicture& Picture() const { return picture_; }
    void SetPicture(const TPicture& picture);

    // The size frames are cut to: the size the button was given, not one AutoSize took from a whole strip.
    QSize FrameSize() const;

    // What a click does, for the keyboard (Enter, Space) and assistive technology: nothing when disabled.
    void Press();

    int State() const { return FState; }
    bool Pressed() const { return FPressed; }
    unsigned FrameIndex() const { return FFrameIndex; }
    const FrameList& Frames(BtnState state) const;

public slots:
    void OnTimer();

signals:
    void clicked();
    // A picture that is neither one frame nor a strip of FramesCount frames: the window shows the text in
    // a box with the caption. Emitted at each cut of such a picture.
    void FrameSizeMismatch(const QString& text, const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowState(BtnState state);
    void FitToPicture();
    void Preprocess(const TPicture& picture, FrameList& frames);
    TPicture& StatePicture(BtnState state);
    FrameList& StateFrames(BtnState state);

    TPicture picture_;
    TPicture FOverPict;
    TPicture FDownPict;
    TPicture FUpPict;
    TPicture FDisPict;
    bool FPressed = false;
    bool FEnabled = true;
    bool FFramesReady = false;
    bool autoSize_ = false;
    bool clickArmed_ = false;
    QSize laidOut_;   // the size before AutoSize last changed it
    QSize autoSized_; // the size AutoSize last gave the button
    QTimer* FTimer = nullptr;
    unsigned framesCount_ = 1;
    unsigned FFrameIndex = 0;
    unsigned interval_ = 1000;
    FrameList FOverFrames;
    FrameList FDownFrames;
    FrameList FUpFrames;
    FrameList FDisFrames;
    int FState = Up;
};
