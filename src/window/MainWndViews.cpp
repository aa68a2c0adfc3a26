/*
 * Passes the engine's reads and changes on to the window's Qt controls. Each view holds a plain
 * pointer set by Bind and does not own the control, so the control must outlive its use through
 * the view.
 */
#include "window/MainWndViews.h"

#include "skin/GlowProgressBar.h"
#include "skin/ImgBtn.h"

#include <QLabel>

int ControlTag(const QObject* control) {
    // The tag is a dynamic property; when it was never set, the invalid QVariant converts to 0.
    return control ? control->property("Tag").toInt() : 0;
}

void SetControlTag(QObject* control, int tag) {
    // Unlike ControlTag this needs a non-null control, which SetTag checks beforehand.
    control->setProperty("Tag", tag);
}

// A control the layout left out reads as empty and ignores changes.

QString LabelControl::Caption() const {
    return label_ ? label_->text() : QString();
}

void LabelControl::SetCaption(const QString& caption) {
    if (label_)
        label_->setText(caption);
}

int LabelControl::Tag() const {
    return label_ ? ControlTag(label_) : 0;
}

void LabelControl::SetTag(int tag) {
    if (label_)
        SetControlTag(label_, tag);
}

bool LabelControl::Visible() const {
    // isHidden looks at the label's own state: a label not hidden itself counts as visible even
    // while its window is not shown yet.
    return label_ && !label_->isHidden();
}

void LabelControl::SetVisible(bool visible) {
    if (label_)
        label_->setVisible(visible);
}

std::int64_t ProgressBarControl::Position() const {
    return bar_ ? bar_->Position() : 0;
}

void ProgressBarControl::SetPosition(std::int64_t position) {
    if (bar_)
        bar_->SetPosition(position);
}

std::int64_t ProgressBarControl::Max() const {
    return bar_ ? bar_->Max() : 0;
}

void ProgressBarControl::SetMax(std::int64_t max) {
    if (bar_)
        bar_->SetMax(max);
}

bool ButtonControl::Enabled() const {
    return button_ && button_->Enabled();
}

void ButtonControl::SetEnabled(bool enabled) {
    if (button_)
        button_->SetEnabled(enabled);
}
