#pragma once

#include "engine/Fields.h"
#include "engine/RunHost.h"
#include "engine/TaskbarProgress.h"
#include "formats/file_utils.h"

#include <QString>

#include <atomic>
#include <cstdint>

// What the steps of a run (the transfer callbacks, the sink, the fetch, the self-update) share with the
// driver: the pending window changes and how they reach the window, the status texts and the stop request.
// What a step fetches and how far it got are its own (FetchPlan, DownloadSink). The driver is its one
// implementation.
class RunView {
public:
    // The total bar's maximum as the last apply set it (read on the UI thread at first).
    std::atomic<std::int64_t> totalBarMax = 0;
    Fields fields;

    // Entry n of the status text list, read under the language switch's lock.
    virtual QString StatusText(int n) const = 0;
    virtual bool StopRequested() const = 0;
    // Hands the pending field changes to the UI thread without waiting for it; they reach the window in
    // order with every later synchronous call (a box shows after them).
    virtual void Apply() = 0;
    // The same for the changes of a running transfer: they may wait a few tens of milliseconds to join
    // later ones, so the window is redrawn at most about 30 times a second. Apply sends them all.
    virtual void ApplyProgress() = 0;
    // Sets the taskbar entry's progress state on the UI thread, where the window has one.
    virtual void SetTaskbarState(TaskbarProgress::State state) = 0;
    // The sink has written a file; matched: its digest is the manifest's.
    virtual void FileDone(const File& /*record*/, bool /*matched*/) {}
    // Tells the host; from any of the run's threads, after the pending changes, and returns once told.
    virtual void Report(const RunNotice& notice) = 0;

    // The status line shows text n (tag n), or text n followed by a name (tag -n); pending until applied.
    void ShowStatus(int n);
    void ShowStatus(int n, const QString& name);

protected:
    RunView() = default;
    ~RunView() = default;
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;
};
