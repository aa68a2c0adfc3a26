#pragma once

#include "Units/engine/Fields.h"
#include "Units/engine/TaskbarProgress.h"
#include "Units/formats/file_utils.h"

#include <QString>

#include <cstdint>
#include <vector>

// The download list: records still to fetch, closed by the end marker (a default File).
using DownloadList = std::vector<File>;

// What the steps of a run (the transfer callbacks, the sink, the fetch, the self-update) share with the
// driver: the pending window changes and how they reach the window, the status texts, the stop request and
// the record being written. The driver is its one implementation.
class RunView {
public:
    // The record whose data the sink writes; null before the first transfer of files.
    File* current = nullptr;
    // Expected size of the current step of transfers.
    std::int64_t total = 0;
    // The total bar's maximum as the last apply left it.
    std::int64_t totalBarMax = 0;
    Fields fields;

    // Entry n of the status text list, read under the language switch's lock.
    virtual QString StatusText(int n) const = 0;
    virtual bool StopRequested() const = 0;
    // Runs the pending field changes on the UI thread and waits for them.
    virtual void Apply() = 0;
    // Sets the taskbar entry's progress state on the UI thread, where the window has one.
    virtual void SetTaskbarState(TaskbarProgress::State state) = 0;
    // The sink has written a file; matched: its digest is the manifest's.
    virtual void FileDone(const File& /*record*/, bool /*matched*/) {}

    // The status line shows text n (tag n), or text n followed by a name (tag -n); pending until applied.
    void ShowStatus(int n);
    void ShowStatus(int n, const QString& name);

protected:
    RunView() = default;
    ~RunView() = default;
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;
};
