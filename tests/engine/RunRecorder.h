#pragma once

#include "engine/DownloadSettings.h"
#include "engine/RunHost.h"
#include "formats/StatusTexts.h"
#include "platform/MessageBox.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <ostream>

class TDownloaderThread;

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

struct Box {
    QString text;
    QString caption;
    platform::MbIcon icon;
};

// Collects the message boxes shown while it lives, from any thread.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<Box> Boxes() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
};

// The front end of the engine's tests: notices as message boxes (so a BoxRecorder sees them), and every
// event and outcome of a run kept, on the UI thread, in the order they came.
class RunRecorder : public RunHost {
public:
    // The status texts of the shipped string table.
    RunRecorder();
    DownloadSettings Settings(const std::string& address,
                              const QString& clientPath = QStringLiteral("game.exe"), bool fullCheck = false);

    void Notice(const RunNotice& notice) override;
    void Status(const StatusEvent& status) override { statuses.push_back(status); }
    void Step(const StepEvent& step) override { steps.push_back(step); }
    void Progress(const RunProgress& value) override { progress.push_back(value); }
    bool FollowsTheRun() const override { return follows; }
    void FileDone(const FileReport& report) override { files.push_back(report); }
    void Ended(const RunOutcome& outcome) override { outcomes.push_back(outcome); }

    // Forgets what earlier runs told.
    void Clear();

    // The last status other than Cleared (Cleared when there was none), and its file.
    RunStatus LastStatus() const;
    QString LastName() const;
    // The status line as the window would show it now.
    QString StatusLine() const;
    bool Said(RunStatus status) const;
    bool Reached(RunStep step) const;
    // The last progress value of a phase; a default value (all unknown) when there was none.
    RunProgress LastProgress(RunProgress::Phase phase) const;
    // The report of a file by its path; nothing when none came.
    std::optional<FileReport> FileReportOf(const QString& path) const;

    // Whether the run asks this front end file by file (RunHost::FollowsTheRun).
    bool follows = false;
    StatusTexts texts;
    std::vector<StatusEvent> statuses;
    std::vector<StepEvent> steps;
    std::vector<RunProgress> progress;
    std::vector<FileReport> files;
    std::vector<RunOutcome> outcomes;
};

// A temporary game folder that is the current folder while the object lives.
class GameFolder {
public:
    GameFolder();
    ~GameFolder();
    QString Path() const { return dir_.path() + u'/'; }
    std::string File(const std::string& relative) const {
        return (dir_.path() + u'/').toStdString() + relative;
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Runs the driver's thread to its end while serving its calls to the UI thread, as the window does.
void RunToEnd(TDownloaderThread& driver);

// The shipped English status text n.
QString ShippedText(int n);
