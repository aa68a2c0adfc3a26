#pragma once

#include "engine/DownloadSettings.h"
#include "engine/DriverUi.h"
#include "engine/bz2/Fetch.h"
#include "engine/RunHost.h"
#include "engine/RunView.h"
#include "engine/TaskbarProgress.h"

#include <QThread>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The notice of an address that cannot be used (it must end with "/"), or nothing.
std::optional<RunNotice> AddressProblem(const QString& address);

// One update run of the game folder on a thread of its own. A front end creates it, hands it a
// DownloadSettings with its RunHost and starts it; the driver changes the window only through calls it runs
// on the UI thread, tells the host what happened and ends with a RunOutcome. It shows no box and never
// ends the process: the host decides. Each run owns its transfer and its download sink; the steps it calls
// see the driver only as a RunView (or, for the local check, a CheckDriver).
class TDownloaderThread final : public QThread, public CheckDriver, public RunView {
public:
    // storedTimestamp: data.dat's value, read by the run and given the new one on the UI thread as it ends.
    TDownloaderThread(bool createSuspended, std::uint64_t& storedTimestamp,
                      const std::unique_ptr<TaskbarProgress>& taskbar, const DownloadSettings& settings);
    // Waits for a run still going on (serving its calls to the UI thread meanwhile), then releases the
    // transfer library.
    ~TDownloaderThread() override;

    TDownloaderThread(const TDownloaderThread&) = delete;
    TDownloaderThread& operator=(const TDownloaderThread&) = delete;

    // The run; on the driver thread.
    void Execute();

    // Asks a running run to stop and waits for it while serving its synchronous calls; on the UI thread.
    void StopAndWait();

    // UI thread: pushes the pending fields to the window, and the buttons' Enabled state.
    void ApplyFields();
    void ApplyButtons(bool enabled);

    // What the steps of a run use.
    QString StatusText(int n) const override;
    void SetTaskbarState(TaskbarProgress::State state) override;
    void FileDone(const File& record, bool matched) override;
    void Report(const RunNotice& notice) override;

    // How the run ended; complete once the thread has finished.
    const RunOutcome& Outcome() const { return outcome; }
    // The release time the folder is current with, as the run writes it to data.dat.
    void SetStoredTimestamp(std::uint64_t timestamp) { outcome.storedTimestamp = timestamp; }
    // Files of the run whose content did not match, counted beside the sink's.
    void CountFailedFiles(int files) { outcome.failedFiles += files; }

    // What the local check uses.
    bool StopRequested() const override;
    void SetStatus(int index) override;
    void SetStatusText(const QString& text) override;
    void SetTotalMax(std::int64_t max) override;
    void SetTotalPosition(std::int64_t position) override;
    // Hands the pending fields over to ApplyFields on the UI thread without waiting.
    void Apply() override;
    void ApplyProgress() override;
    ProgressBarView& TotalBar() override;

    DownloadSettings settings;
    const std::unique_ptr<TaskbarProgress>& taskbar;
    std::uint64_t& storedTimestamp;
    bool buttonsEnabled = false;

    // data.dat lies below this folder (ending with '/'): the launcher's own.
    QString launcherFolder;
    // The release keys stamped into the launcher, or the settings' own (raw Ed25519). With one or more,
    // files.xml must come with a valid files.xml.sig, a release time no older than the last one accepted and
    // a SHA-256 on every entry; without any, the run is as it always was.
    std::vector<QByteArray> publicKeys;

protected:
    void run() override;

private:
    // Moves the pending fields to `waiting` and, unless `throttled` holds them back, makes sure an
    // ApplyFields is on its way.
    void HandOver(bool throttled);

    const std::int64_t frequency;
    // Fields handed over and not yet applied, shared by the driver and the UI thread: one entry per change
    // of the status line or of the lines' visibility, so no step's status is skipped; progress values
    // join the newest entry.
    std::mutex handOverMutex;
    std::deque<Fields> waiting;
    std::size_t applyPosted = 0;
    std::int64_t lastPost = 0;
    // Written by the run's threads (the notice under handOverMutex), read once the run has ended.
    RunOutcome outcome;
    PlainLabel ownLabels_[3];
    PlainBar ownBars_[2];
    PlainButton ownButtons_[2];
    // curl_global_init's result: the run reports a failure, and only a success is cleaned up.
    int curlInit_ = 0;
};
