#pragma once

#include "engine/DriverUi.h"
#include "engine/RunHost.h"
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

// How a run is told: a progress line redrawn in place on a terminal, plain lines otherwise, or one JSON
// object per event. Notices (the boxes the window would show) go to standard error as single lines.
// The run's calls arrive on the UI thread; notices may come from any thread, so every write takes the lock.
class Console final : public RunHost {
public:
    enum class Mode { Terminal, Lines, Json, Quiet };
    Console(Mode mode, bool checkOnly, QString launcher, QString gameFolder);

    // The window's parts the run drives.
    ConsoleLabel lblStatus;
    ConsoleLabel downloadStatus;
    ConsoleLabel speedStatus;
    PlainBar fileProgress;
    PlainBar totalProgress;
    PlainButton startBtn;
    PlainButton fullCheckBtn;

    void Start(const QString& address, const QString& folder, bool full);
    // Redraws the progress line (terminal only); called by a timer on the UI thread.
    void Tick();
    // A box: one line on standard error, and a failure event.
    void Box(const QString& text, const QString& caption, platform::MbIcon icon);
    void Stopping();
    // Ends the report with the run's outcome; returns the exit code. interrupted: a stop was asked for.
    int End(const RunOutcome& outcome, bool interrupted);
    // A failure of this program rather than of the run (its text is on standard error already): a
    // failure event.
    void Failure(const QString& text);
    // Ends the report with this outcome, when End has not: the end event. Safe from any thread.
    void EndWith(int code, const QString& result);

    void Notice(const RunNotice& notice) override;
    bool FollowsTheRun() const override { return true; }
    // Tells of the offered launcher and leaves it alone: false.
    bool LauncherOffered(const File& entry) override;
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
    mutable std::mutex lock_;
    int failures_ = 0;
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
