#pragma once

#include "engine/DriverUi.h"
#include "engine/RunHooks.h"
#include "platform/MessageBox.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// A text line of the run as the console keeps it.
class ConsoleLabel final : public LabelView {
public:
    explicit ConsoleLabel(std::function<void()> changed = {}) : changed_(std::move(changed)) {}
    QString Caption() const override { return caption_; }
    void SetCaption(const QString& caption) override;
    int Tag() const override { return tag_; }
    void SetTag(int tag) override { tag_ = tag; }
    bool Visible() const override { return visible_; }
    void SetVisible(bool visible) override { visible_ = visible; }

private:
    std::function<void()> changed_;
    QString caption_;
    int tag_ = 0;
    bool visible_ = false;
};

class ConsoleBar final : public ProgressBarView {
public:
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override { position_ = position; }
    std::int64_t Max() const override { return max_; }
    void SetMax(std::int64_t max) override { max_ = max; }

private:
    std::int64_t position_ = 0;
    std::int64_t max_ = 100;
};

class ConsoleButton final : public ButtonView {
public:
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }

private:
    bool enabled_ = true;
};

// How a run is told: a progress line redrawn in place on a terminal, plain lines otherwise, or one JSON
// object per event. Failures (the boxes the window would show) go to standard error as single lines.
// The run's calls arrive on the UI thread; boxes may come from any thread, so every write takes the lock.
class Console final : public RunHooks {
public:
    enum class Mode { Terminal, Lines, Json, Quiet };
    Console(Mode mode, bool checkOnly, QString launcher, QString gameFolder);

    // The window's parts the run drives.
    ConsoleLabel lblStatus;
    ConsoleLabel downloadStatus;
    ConsoleLabel speedStatus;
    ConsoleBar fileProgress;
    ConsoleBar totalProgress;
    ConsoleButton startBtn;
    ConsoleButton fullCheckBtn;

    // The box text of a release that could not be verified; such a box ends the run as refused.
    void SetRefusalText(const QString& text) { refusalText_ = text; }
    void Start(const QString& address, const QString& folder, bool full);
    // Redraws the progress line (terminal only); called by a timer on the UI thread.
    void Tick();
    // A box: one line on standard error, and a failure event.
    void Box(const QString& text, const QString& caption, platform::MbIcon icon);
    void Stopping();
    // Ends the report with the outcome; returns the exit code. interrupted: a stop was asked for.
    int End(bool interrupted);
    // A failure of this program rather than of the run (its text is on standard error already): a
    // failure event.
    void Failure(const QString& text);
    // Ends the report with this outcome, when End has not: the end event. Safe from any thread.
    void EndWith(int code, const QString& result);

    void LauncherOffered(const File& entry) override;
    bool Checked(const std::vector<File>& list) override;
    void FileDone(const File& record, bool matched) override;

    int Failures() const;

private:
    void StatusChanged();
    void Emit(const QJsonObject& event);
    void Line(const QString& text);
    void ClearProgressLocked();
    QString ProgressText() const;

    const Mode mode_;
    const bool checkOnly_;
    const QString launcher_;
    const QString gameFolder_;
    QString refusalText_;
    mutable std::mutex lock_;
    int failures_ = 0;
    bool refused_ = false;
    bool ended_ = false;
    bool checked_ = false;
    bool fetching_ = false;
    std::int64_t toFetch_ = 0;
    std::int64_t filesDone_ = 0;
    std::int64_t filesTotal_ = 0;
    bool progressShown_ = false;
    int lastStatusTag_ = 0;
    QElapsedTimer clock_;
    std::deque<std::pair<qint64, std::int64_t>> samples_; // (ms, bytes) over the last seconds
};
