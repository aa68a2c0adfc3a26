#pragma once

#include "engine/RunHost.h"
#include "platform/MessageBox.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <mutex>
#include <utility>

class StatusTexts;

// How a run is told: a progress line redrawn in place on a terminal, plain lines otherwise, or one JSON
// object per event. Notices (the boxes the window would show) go to standard error as single lines.
// The run's calls arrive on the UI thread; notices may come from any thread, so every write takes the lock.
class Console final : public RunHost {
public:
    enum class Mode { Terminal, Lines, Json, Quiet };
    Console(Mode mode, bool checkOnly, QString launcher, QString gameFolder);

    // The status texts the status lines are told in (the launcher's, or ours).
    void SetTexts(const StatusTexts* texts) { texts_ = texts; }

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
    void Status(const StatusEvent& status) override;
    void Progress(const RunProgress& progress) override;
    bool FollowsTheRun() const override { return true; }
    // Tells of the offered launcher and leaves it alone: false.
    bool LauncherOffered(const File& entry) override;
    bool Checked(const std::vector<File>& list) override;
    void FileDone(const FileReport& report) override;

    int Failures() const;

private:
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
    const StatusTexts* texts_ = nullptr;
    // The status line as the window would show it: its caption and the number of its text (negative:
    // followed by a name), and the number last printed as a line.
    QString statusCaption_;
    int statusTag_ = 0;
    int lastStatusTag_ = 0;
    // The fetch's bytes so far and in all, and the run's speed meter's last figure.
    std::int64_t position_ = 0;
    std::int64_t total_ = 0;
    double speed_ = -1;
};
