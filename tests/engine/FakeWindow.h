#pragma once

#include "engine/DownloadSettings.h"
#include "engine/DriverUi.h"
#include "engine/RunHost.h"
#include "engine/TaskbarProgress.h"
#include "formats/StatusTexts.h"
#include "platform/MessageBox.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ostream>

class TDownloaderThread;

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

class FakeLabel : public LabelView {
public:
    QString Caption() const override { return caption; }
    void SetCaption(const QString& text) override {
        caption = text;
        history.append(text);
    }
    int Tag() const override { return tag; }
    void SetTag(int value) override { tag = value; }
    bool Visible() const override { return visible; }
    void SetVisible(bool value) override { visible = value; }

    QString caption;
    QStringList history;
    int tag = 1;
    bool visible = false;
};

class FakeBar : public ProgressBarView {
public:
    std::int64_t Position() const override { return position; }
    void SetPosition(std::int64_t value) override { position = value; }
    std::int64_t Max() const override { return max; }
    void SetMax(std::int64_t value) override { max = value; }

    std::int64_t position = 0;
    std::int64_t max = 100;
};

class FakeButton : public ButtonView {
public:
    bool Enabled() const override { return enabled; }
    void SetEnabled(bool value) override {
        enabled = value;
        history.push_back(value);
    }

    bool enabled = false;
    std::vector<bool> history;
};

class FakeTaskbar : public TaskbarProgress {
public:
    void SetProgressState(State state) override { states.push_back(state); }
    void SetProgressValue(std::uint64_t completed, std::uint64_t total) override {
        values.emplace_back(completed, total);
    }

    std::vector<State> states;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> values;
};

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

// The window's host: notices as message boxes (so a BoxRecorder sees them), outcomes kept.
class BoxHost : public RunHost {
public:
    void Notice(const RunNotice& notice) override;
    void Ended(const RunOutcome& outcome) override { outcomes.push_back(outcome); }

    std::vector<RunOutcome> outcomes;
};

// The window's side of a run: every view, the status texts of the shipped string table, a taskbar, a host.
class FakeWindow {
public:
    explicit FakeWindow(bool withTaskbar = true);
    DownloadSettings Settings(const std::string& address,
                              const QString& clientPath = QStringLiteral("game.exe"), bool fullCheck = false);
    FakeTaskbar* Taskbar() const { return static_cast<FakeTaskbar*>(taskbar.get()); }

    FakeLabel lblStatus;
    FakeLabel downloadStatus;
    FakeLabel speedStatus;
    FakeBar file_progress;
    FakeBar total_progress;
    FakeButton StartBtn;
    FakeButton FullCheckBtn;
    StatusTexts texts;
    std::unique_ptr<TaskbarProgress> taskbar;
    BoxHost host;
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
