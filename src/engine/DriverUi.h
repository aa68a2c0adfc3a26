#pragma once

#include "engine/RunHost.h"

#include <QString>

#include <cstdint>

// The engine's view of the window. The window implements these; the engine calls them on the UI thread
// only (through platform/UiThread.h), so it never needs a widget header.

// A text line: caption, tag (n: status text n; -n: text n followed by a name) and visibility.
class LabelView {
public:
    virtual ~LabelView() = default;
    virtual QString Caption() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual int Tag() const = 0;
    virtual void SetTag(int tag) = 0;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool visible) = 0;
};

// A progress bar; position and maximum read back as they were set.
class ProgressBarView {
public:
    virtual ~ProgressBarView() = default;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    virtual std::int64_t Max() const = 0;
    virtual void SetMax(std::int64_t max) = 0;
};

class ButtonView {
public:
    virtual ~ButtonView() = default;
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

// Views that only keep what they are given, for a front end without such a part.
class PlainLabel final : public LabelView {
public:
    QString Caption() const override { return caption_; }
    void SetCaption(const QString& caption) override { caption_ = caption; }
    int Tag() const override { return tag_; }
    void SetTag(int tag) override { tag_ = tag; }
    bool Visible() const override { return visible_; }
    void SetVisible(bool visible) override { visible_ = visible; }

private:
    QString caption_;
    int tag_ = 0;
    bool visible_ = false;
};

class PlainBar final : public ProgressBarView {
public:
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override { position_ = position; }
    std::int64_t Max() const override { return max_; }
    void SetMax(std::int64_t max) override { max_ = max; }

private:
    std::int64_t position_ = 0;
    std::int64_t max_ = 100;
};

class PlainButton final : public ButtonView {
public:
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }

private:
    bool enabled_ = true;
};

// What the local check needs of the update driver. Called on the driver thread unless noted.
class CheckDriver {
public:
    virtual ~CheckDriver() = default;

    // The thread's termination request.
    virtual bool StopRequested() const = 0;

    // Pending window changes, pushed together by Apply:
    // the status line shows status text `index` and records `index` as its tag,
    virtual void SetStatus(int index) = 0;
    // or shows this caption with its tag unchanged;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetTotalMax(std::int64_t max) = 0;
    virtual void SetTotalPosition(std::int64_t position) = 0;
    // runs the pending changes on the UI thread and waits for them.
    virtual void Apply() = 0;

    // The total bar, touched on the UI thread only (workers move it there themselves, in order with Apply).
    virtual ProgressBarView& TotalBar() = 0;

    // Tells the host; from any thread of the check, and returns once told.
    virtual void Report(const RunNotice& notice) = 0;
};
