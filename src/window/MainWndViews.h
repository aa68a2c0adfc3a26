#pragma once

#include "window/RunViews.h"

class QLabel;
class QObject;
class TGlowProgressBar;
class TImgBtn;

// The Tag of a control of the layout (0 when it has none).
int ControlTag(const QObject* control);
void SetControlTag(QObject* control, int tag);

// The engine's views of the window's controls. Called on the UI thread only.
class LabelControl : public LabelView {
public:
    void Bind(QLabel* label) { label_ = label; }
    QString Caption() const override;
    void SetCaption(const QString& caption) override;
    int Tag() const override;
    void SetTag(int tag) override;
    bool Visible() const override;
    void SetVisible(bool visible) override;

private:
    QLabel* label_ = nullptr;
};

class ProgressBarControl : public ProgressBarView {
public:
    void Bind(TGlowProgressBar* bar) { bar_ = bar; }
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Max() const override;
    void SetMax(std::int64_t max) override;

private:
    TGlowProgressBar* bar_ = nullptr;
};

class ButtonControl : public ButtonView {
public:
    void Bind(TImgBtn* button) { button_ = button; }
    bool Enabled() const override;
    void SetEnabled(bool enabled) override;

private:
    TImgBtn* button_ = nullptr;
};
