#pragma once

#include "Units/engine/DownloadSettings.h"
#include "Units/engine/DriverUi.h"
#include "Units/engine/Fields.h"
#include "Units/engine/TaskbarProgress.h"
#include "Units/formats/file_utils.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QThread>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// A file above this size is fetched by a request of its own.
constexpr std::int64_t SingleFileLimit = 9437184;
// A batch is sent as soon as its files total more than this.
constexpr std::uint32_t BatchSizeLimit = 18874368;

// The download list: records still to fetch, closed by the end marker (a default File).
using DownloadList = std::vector<File>;

// Records above SingleFileLimit first, keeping their order; the others may change theirs; the end marker
// stays last.
void MoveLargeFilesFirst(DownloadList& list);

// One update run of the game folder on a thread of its own. The window creates it, hands it a
// DownloadSettings and starts it; the driver changes the window only through calls it runs on the UI
// thread and waits for. Its fields are shared with the transfer callbacks and the fetch that it calls.
class TDownloaderThread final : public QThread, public CheckDriver {
public:
    // Ends the process with exit code 1 after a box when the address does not end with "/".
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
    void ApplyButtons();

    // Entry n of the status text list, read under the language switch's lock.
    QString StatusText(int n) const;
    // The status line shows text n (tag n), or text n followed by a name (tag -n); pending until applied.
    void ShowStatus(int n);
    void ShowStatus(int n, const QString& name);

    // What the local check uses.
    bool StopRequested() const override;
    void SetStatus(int index) override;
    void SetStatusText(const QString& text) override;
    void SetTotalMax(std::int64_t max) override;
    void SetTotalPosition(std::int64_t position) override;
    // Runs ApplyFields on the UI thread and waits for it.
    void Apply() override;
    ProgressBarView& TotalBar() override;
    QObject* UiContext() override;
    void SetTotal(std::int64_t bytes) override;

    DownloadSettings settings;
    const std::unique_ptr<TaskbarProgress>& taskbar;
    std::uint64_t& storedTimestamp;
    std::int64_t sampleStart = 0;
    std::int64_t sampleNow = 0;
    std::int64_t frequency = 0;
    bool buttonsEnabled = false;
    File* current = nullptr; // the record whose data the sink writes; null before the first transfer
    int bzResult = 0;
    platform::FileHandle file = platform::kInvalidFile;
    QByteArray url;
    std::unique_ptr<QByteArray> manifest;
    std::int64_t received = 0;
    std::int64_t total = 0;
    std::int64_t receivedAtSample = 0;
    Fields fields;

    // data.dat lies below this folder (ending with '/'): the launcher's own.
    QString launcherFolder;
    // The total bar's maximum as the last apply left it.
    std::int64_t totalBarMax = 0;
    // Files of this run whose content did not match the manifest: the run is then no success.
    int failedFiles = 0;
    // An exception met inside a transfer callback; it must not cross the transfer library, so the
    // callback refuses the data and the request's caller rethrows it.
    std::exception_ptr pendingException;

protected:
    void run() override;
};
