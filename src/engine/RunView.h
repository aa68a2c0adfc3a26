#pragma once

#include "engine/RunEvents.h"
#include "engine/RunHost.h"

#include <QString>

// What the steps of a run (the check, the fetches, the self-update) share with the run: its events, the
// stop request, the notices. What a step fetches and how far it got are its own (FetchPlan, DownloadSink).
// The run's driver is its one implementation outside the tests.
class RunView {
public:
    virtual bool StopRequested() const = 0;
    // Hands an event to the front end without waiting for it; events reach it in order, and before any
    // later notice. throttled: a progress value that may wait a few tens of milliseconds to be replaced by
    // a newer one, so the front end redraws at most about 30 times a second.
    virtual void Post(RunEvent event, bool throttled) = 0;
    // Tells the host; from any of the run's threads, after the events posted before, and returns once told.
    virtual void Report(const RunNotice& notice) = 0;
    // A file of the list has been written.
    virtual void FileDone(const FileReport& /*report*/) {}
    // Text n of the status table, for the words of a notice.
    virtual QString StatusText(int n) const = 0;

    void Status(RunStatus status, const QString& name = QString()) { Post(StatusEvent{status, name}, false); }
    void Step(RunStep step, const QString& path = QString(), FileRoute route = FileRoute::Bz2) {
        Post(StepEvent{step, path, route}, false);
    }
    // A running transfer's progress (throttled), or a value that must show now.
    void Progress(const RunProgress& progress, bool now = false) { Post(progress, !now); }

protected:
    RunView() = default;
    ~RunView() = default;
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;
};
