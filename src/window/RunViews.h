#pragma once

#include <QString>

#include <cstdint>

// What the run's presenter changes in the window: its controls as views, touched on the UI thread only.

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

// Views that only keep what they are given, for a window without such a part.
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
