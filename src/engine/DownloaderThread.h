#pragma once

#include "engine/DownloadSettings.h"
#include "engine/RunEventQueue.h"
#include "engine/RunHost.h"
#include "engine/RunView.h"

#include <QThread>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The notice of an address that cannot be used (it must end with "/"), or nothing.
std::optional<RunNotice> AddressProblem(const QString& address);

// One update run of the game folder on a thread of its own: a request (DownloadSettings) in, a RunOutcome
// out. The run tells its host what happens (events, notices) and never touches a window; it shows no box
// and never ends the process: the host decides. Created suspended: start() runs it.
class TDownloaderThread final : public QThread, public RunView {
public:
    TDownloaderThread(DownloadSettings settings, RunHost& host);
    // Waits for a run still going on (serving its calls to the UI thread meanwhile), then releases the
    // transfer library.
    ~TDownloaderThread() override;

    TDownloaderThread(const TDownloaderThread&) = delete;
    TDownloaderThread& operator=(const TDownloaderThread&) = delete;

    // The run, on the calling thread: the driver thread's body, and what a front end without a thread
    // calls (the events then reach the host as they come).
    RunOutcome Execute();

    // Asks a running run to stop and waits for it while serving its synchronous calls; on the UI thread.
    void StopAndWait();

    // How the run ended; complete once the thread has finished.
    RunOutcome Outcome() const;

    // What the steps of a run use.
    const DownloadSettings& Settings() const { return settings_; }
    const std::vector<QByteArray>& PublicKeys() const { return publicKeys_; }
    RunHost& Host() const { return host_; }
    std::uint64_t StoredTimestamp() const;
    // The release time the folder is current with, as the run writes it to data.dat.
    void SetStoredTimestamp(std::uint64_t timestamp);
    // Files of the run whose content did not match, counted beside the sink's.
    void CountFailedFiles(int files);
    // Files the zstd route handed to the .bz2 route, and why.
    void NotePackFallbacks(std::vector<PackFallback> fallbacks);

    bool StopRequested() const override;
    void Post(RunEvent event, bool throttled) override;
    void Report(const RunNotice& notice) override;
    void FileDone(const FileReport& report) override;
    QString StatusText(int n) const override;

protected:
    void run() override;

private:
    // The transfer library, initialised by the front end's thread for as long as the run may use it (the
    // library counts its users).
    struct CurlLibrary {
        CurlLibrary();
        ~CurlLibrary();
        CurlLibrary(const CurlLibrary&) = delete;
        CurlLibrary& operator=(const CurlLibrary&) = delete;
        const bool ready;
    };

    const CurlLibrary curl_;
    const DownloadSettings settings_;
    RunHost& host_;
    // The release keys stamped into the launcher, or the settings' own (raw Ed25519). With one or more,
    // files.xml must come with a valid files.xml.sig, a release time no older than the last one accepted and
    // a SHA-256 on every entry; without any, the run is as it always was.
    const std::vector<QByteArray> publicKeys_;
    RunEventQueue events_;
    // Written by the run's threads (a notice may come from a check worker), read once the run has ended.
    mutable std::mutex outcomeMutex_;
    RunOutcome outcome_;
};
