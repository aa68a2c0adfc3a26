#include "engine/DownloaderThread.h"

#include "engine/bz2/DownloadSink.h"
#include "engine/LocalCheck.h"
#include "engine/zstd/PackFetch.h"
#include "engine/bz2/ResumeSidecar.h"
#include "engine/SelfUpdate.h"
#include "engine/transfer/Transfer.h"
#include "formats/Manifest.h"
#include "formats/ReleaseSignature.h"
#include "formats/ReleasedState.h"
#include "formats/StateFile.h"
#include "formats/StatusTexts.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "platform/SupportLog.h"
#include "platform/UiThread.h"

#include <QBuffer>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Timestamps compare as doubles; a start of 0 lets an empty list take part as 0.0.
std::uint64_t NewestTimestamp(const std::vector<File>& entries) {
    std::uint64_t newest = 0;
    for (const File& record : entries) {
        if (TimestampValue(record.timestamp) > TimestampValue(newest))
            newest = record.timestamp;
    }
    return newest;
}

// The folders holding the entries, the game folder's own ("") included.
QStringList FoldersOf(const std::vector<File>& entries) {
    QSet<QString> folders;
    for (const File& record : entries) {
        const QString path = platform::DiskPath(record.path);
        folders.insert(path.left(std::max<qsizetype>(path.lastIndexOf(u'/'), 0)));
    }
    return QStringList(folders.begin(), folders.end());
}

} // namespace

TDownloaderThread::TDownloaderThread(bool createSuspended, std::uint64_t& storedTimestampRef,
                                     const std::unique_ptr<TaskbarProgress>& taskbarHolder,
                                     const DownloadSettings& downloadSettings)
    : settings(downloadSettings), taskbar(taskbarHolder), storedTimestamp(storedTimestampRef),
      launcherFolder(platform::ExecutableFolder()),
      publicKeys(settings.releaseKeys ? *settings.releaseKeys : StampedPublicKeys()),
      frequency(platform::CounterFrequency()) {
    outcome.storedTimestamp = storedTimestamp;
    // A front end without some part of the window gets stand-ins, so the run never asks which it has.
    for (auto [view, own] :
         {std::pair{&settings.lblStatus, &ownLabels_[0]}, std::pair{&settings.downloadStatus, &ownLabels_[1]},
          std::pair{&settings.speedStatus, &ownLabels_[2]}})
        *view = *view != nullptr ? *view : own;
    settings.file_progress = settings.file_progress != nullptr ? settings.file_progress : &ownBars_[0];
    settings.total_progress = settings.total_progress != nullptr ? settings.total_progress : &ownBars_[1];
    settings.StartBtn = settings.StartBtn != nullptr ? settings.StartBtn : &ownButtons_[0];
    settings.FullCheckBtn = settings.FullCheckBtn != nullptr ? settings.FullCheckBtn : &ownButtons_[1];
    totalBarMax = settings.total_progress->Max();
    curlInit_ = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!createSuspended)
        start();
}

TDownloaderThread::~TDownloaderThread() {
    // The library must stay initialised until the run has let go of it.
    StopAndWait();
    if (curlInit_ == 0)
        curl_global_cleanup();
}

void TDownloaderThread::run() {
    Execute();
    // The signature check and TLS leave per-thread state in OpenSSL, which it frees only as the system
    // thread ends: after wait() has returned, so a program ending right then would lose it unfreed.
    OPENSSL_thread_stop();
}

void TDownloaderThread::StopAndWait() {
    if (isRunning()) {
        requestInterruption();
        platform::WaitServingUiCalls([this] { return isFinished() || !isRunning(); });
    }
    wait();
    // Window changes the run handed over and the UI thread has not reached yet refer to this object: they
    // run now, never after it is gone.
    if (platform::IsUiThread())
        platform::WaitServingUiCalls([] { return true; });
}

QString TDownloaderThread::StatusText(int n) const {
    return settings.texts != nullptr ? settings.texts->At(n) : QString();
}

void TDownloaderThread::SetTaskbarState(TaskbarProgress::State state) {
    if (taskbar)
        platform::PostToUiThread([this, state] { taskbar->SetProgressState(state); });
}

void TDownloaderThread::FileDone(const File& record, bool matched) {
    if (settings.host != nullptr && settings.host->FollowsTheRun())
        platform::RunOnUiThread([this, &record, matched] { settings.host->FileDone(record, matched); });
}

void TDownloaderThread::Report(const RunNotice& notice) {
    {
        std::lock_guard lock(handOverMutex);
        outcome.notice = notice;
    }
    if (settings.host != nullptr)
        settings.host->Notice(notice);
    else
        platform::SupportLog::Write(QStringLiteral("untold: [%1] %2").arg(notice.caption, notice.text));
}

std::optional<RunNotice> AddressProblem(const QString& address) {
    if (address.endsWith(u'/'))
        return std::nullopt;
    return RunNotice{RunNotice::Kind::Unexpected,
                     QStringLiteral("Address is not ending with \"/\"! (Did you use Kitmaker?)"),
                     QStringLiteral("Error"),
                     platform::MbIcon::Error,
                     QString(),
                     0};
}

bool TDownloaderThread::StopRequested() const {
    return isInterruptionRequested();
}
void TDownloaderThread::SetStatus(int index) {
    ShowStatus(index);
}
void TDownloaderThread::SetStatusText(const QString& text) {
    fields.SetStatusText(text);
}
void TDownloaderThread::SetTotalMax(std::int64_t max) {
    fields.SetTotalMax(max);
}
void TDownloaderThread::SetTotalPosition(std::int64_t position) {
    fields.SetTotalPosition(position);
}
ProgressBarView& TDownloaderThread::TotalBar() {
    return *settings.total_progress;
}

void TDownloaderThread::Apply() {
    HandOver(false);
}

void TDownloaderThread::ApplyProgress() {
    HandOver(true);
}

namespace {

bool ChangesStep(const Fields& f) {
    return f.statusTagSet || f.statusTextSet || f.downloadVisibleSet || f.speedVisibleSet;
}

} // namespace

void TDownloaderThread::HandOver(bool throttled) {
    std::size_t posts = 0;
    {
        std::lock_guard lock(handOverMutex);
        if (waiting.empty() || (ChangesStep(fields) && ChangesStep(waiting.back())))
            waiting.emplace_back();
        if (fields.totalMaxSet)
            totalBarMax = fields.totalMax;
        fields.MoveTo(waiting.back());
        const std::int64_t now = platform::CounterNow();
        // About 30 redraws a second are smooth; more only keep the UI thread from the player. On the UI
        // thread itself the apply is a plain call that waits for nothing.
        if (waiting.size() > applyPosted &&
            (!throttled || now - lastPost >= frequency / 30 || platform::IsUiThread())) {
            posts = waiting.size() - applyPosted;
            applyPosted = waiting.size();
            lastPost = now;
        }
    }
    // Each posted apply takes the oldest entry as it stands when it runs, with what joined it meanwhile.
    for (std::size_t i = 0; i < posts; ++i)
        platform::PostToUiThread([this] { ApplyFields(); });
}

void TDownloaderThread::ApplyFields() {
    Fields f;
    {
        std::lock_guard lock(handOverMutex);
        if (waiting.empty())
            return;
        waiting.front().MoveTo(f);
        waiting.pop_front();
        if (applyPosted > 0)
            --applyPosted;
    }
    if (f.downloadVisibleSet)
        settings.downloadStatus->SetVisible(f.downloadVisible);
    if (f.speedVisibleSet)
        settings.speedStatus->SetVisible(f.speedVisible);
    if (f.filePositionSet)
        settings.file_progress->SetPosition(f.filePosition);
    if (f.fileMaxSet)
        settings.file_progress->SetMax(f.fileMax);
    if (f.totalPositionSet) {
        settings.total_progress->SetPosition(f.totalPosition);
        if (taskbar) {
            const std::int64_t position = settings.total_progress->Position();
            const std::int64_t max = settings.total_progress->Max();
            taskbar->SetProgressValue(static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(max));
        }
    }
    if (f.totalMaxSet)
        settings.total_progress->SetMax(f.totalMax);
    if (f.statusTagSet) {
        settings.lblStatus->SetTag(f.statusTag);
        // Read the text here, on the thread of the language switch, so tag and caption always agree.
        if (f.statusTextSet && f.statusTextFromTag) {
            const int n = f.statusTag < 0 ? -f.statusTag : f.statusTag;
            f.statusText = StatusText(n) + (f.statusTag < 0 ? f.statusName : QString());
        }
    }
    if (f.statusTextSet)
        settings.lblStatus->SetCaption(f.statusText);
    if (f.downloadTextSet)
        settings.downloadStatus->SetCaption(f.downloadText);
    if (f.speedTextSet)
        settings.speedStatus->SetCaption(f.speedText);
    std::lock_guard lock(handOverMutex);
    // A newer maximum already handed over is what the driver must go on with.
    if (std::none_of(waiting.begin(), waiting.end(), [](const Fields& w) { return w.totalMaxSet; }))
        totalBarMax = settings.total_progress->Max();
}

void TDownloaderThread::ApplyButtons(bool enabled) {
    settings.StartBtn->SetEnabled(enabled);
    settings.FullCheckBtn->SetEnabled(enabled);
}

namespace {

void LogCheck(const std::vector<File>& toFetch, std::size_t inManifest, bool quick) {
    std::int64_t bytes = 0;
    for (const File& record : toFetch)
        bytes += record.size;
    const std::size_t files = toFetch.size();
    platform::SupportLog::Write(QStringLiteral("%1 check of %2 file(s): %3 to fetch, %4 bytes")
                                    .arg(quick ? QStringLiteral("quick") : QStringLiteral("full"))
                                    .arg(inManifest)
                                    .arg(files)
                                    .arg(bytes));
}

// The end of a run: both bars full, the transfer lines hidden; the host learns the outcome before the
// buttons can start another run.
void EndOfRun(TDownloaderThread& d, Transfer& transfer) {
    transfer.Release();
    d.fields.SetDownloadVisible(false).SetSpeedVisible(false);
    d.fields.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
    d.fields.SetDownloadText(QString()).SetSpeedText(QString());
    d.Apply();
    d.SetTaskbarState(TaskbarProgress::State::NoProgress);
}

// files.xml into the receiver's memory; false after the failure was reported.
bool FetchManifest(TDownloaderThread& d, Transfer& transfer, ManifestReceiver& receiver) {
    receiver.manifest.clear();
    transfer.Prepare(platform::ToAnsi(d.settings.address) + "files.xml", ManifestWriteCallback, &receiver);
    transfer.ReceiveHeaders(HeaderCallback, &receiver);

    d.fields.SetSpeedVisible(true).SetSpeedText(QString());
    d.Apply();

    receiver.sampleStart = platform::CounterNow();
    int result;
    try {
        result = transfer.Perform(receiver.pendingException);
    } catch (...) {
        transfer.Reset();
        throw;
    }
    // An error page is no manifest, however well-formed it is.
    const long status = result == CURLE_OK ? transfer.Status() : 0;
    transfer.Reset();
    if (result != CURLE_OK) {
        ReportTransferFailure(d, QString());
        return false;
    }
    if (status != 200) {
        ReportTransferFailure(d, QStringLiteral("files.xml: HTTP %1").arg(status));
        return false;
    }
    return true;
}

// A signature is 64 bytes; anything much longer is no signature, and is not kept.
constexpr qsizetype kLongestSignatureReply = 4096;

std::size_t SignatureWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* receiver) {
    auto& bytes = *static_cast<QByteArray*>(receiver);
    const std::size_t length = size * nmemb;
    if (bytes.size() + static_cast<qsizetype>(length) > kLongestSignatureReply)
        return 0;
    bytes.append(data, static_cast<qsizetype>(length));
    return length;
}

// Whether files.xml.sig is a signature of these manifest bytes by one of the launcher's keys.
bool SignatureMatches(TDownloaderThread& d, Transfer& transfer, const QByteArray& manifest) {
    QByteArray signature;
    std::exception_ptr pending;
    transfer.Prepare(platform::ToAnsi(d.settings.address) + "files.xml.sig", SignatureWriteCallback,
                     &signature);
    const int result = transfer.Perform(pending);
    transfer.Reset();
    return result == CURLE_OK && VerifyManifestSignature(manifest, signature, d.publicKeys);
}

// The manifest and its signature; fetched twice when they do not match, since a release being published
// renames its manifest and its signature one after the other. False after the failure was reported.
bool FetchSignedManifest(TDownloaderThread& d, Transfer& transfer, ManifestReceiver& receiver) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!FetchManifest(d, transfer, receiver))
            return false;
        if (d.publicKeys.empty() || SignatureMatches(d, transfer, receiver.manifest))
            return true;
    }
    ReportTransferFailure(d, d.StatusText(kUnverifiedText), RunNotice::Kind::Unverified);
    return false;
}

// A verified manifest must also be no older than the last one accepted here and give every file a
// SHA-256. False after the refusal was reported.
bool AcceptRelease(TDownloaderThread& d, const ManifestSet& set, const File& self, std::uint64_t released,
                   const QString& statePath) {
    bool complete =
        released != 0 && std::isfinite(TimestampValue(released)) && (self.path.isEmpty() || self.hasSha256);
    for (const File& file : set)
        complete = complete && file.hasSha256;
    if (!complete || TimestampValue(released) < TimestampValue(ReadReleasedState(statePath))) {
        ReportTransferFailure(d, d.StatusText(kUnverifiedText), RunNotice::Kind::Unverified);
        return false;
    }
    return true;
}

// Keeps the release time once the release is taken (after the self-update, which may still refuse it), so
// no older one is accepted again. False after the failure was reported.
bool RecordRelease(TDownloaderThread& d, std::uint64_t released, const QString& statePath) {
    if (TimestampValue(released) <= TimestampValue(ReadReleasedState(statePath)) ||
        WriteReleasedState(statePath, released))
        return true;
    ReportTransferFailure(d, statePath, RunNotice::Kind::DiskFailure);
    return false;
}

// Steps of one run, to the way it ended.
RunEnd Run(TDownloaderThread& d, Transfer& transfer, DownloadSink& sink) {
    if (!transfer.Create()) {
        ReportTransferFailure(d, QString());
        return RunEnd::Failed;
    }
    d.fields.SetDownloadVisible(true).SetSpeedVisible(true);
    d.Apply();
    d.buttonsEnabled = false;
    platform::PostToUiThread([&d, enabled = d.buttonsEnabled] { d.ApplyButtons(enabled); });

    d.ShowStatus(8);
    d.Apply();

    ManifestReceiver receiver(d);
    if (!FetchSignedManifest(d, transfer, receiver))
        return d.Outcome().notice.kind == RunNotice::Kind::Unverified ? RunEnd::Refused : RunEnd::Failed;
    d.fields.SetStatusText(QString()).SetSpeedText(QString()).SetDownloadVisible(false).SetSpeedVisible(
        false);
    d.Apply();

    QBuffer stream(&receiver.manifest);
    stream.open(QIODevice::ReadOnly);
    ManifestSet set;
    File self;
    std::uint64_t released = 0;
    const ManifestParseResult parsed = ParseManifest(stream, set, self, &released);
    for (const QString& warning : parsed.warnings)
        d.Report(
            RunNotice{RunNotice::Kind::TooLong, warning, kTooLongCaption, platform::MbIcon::Warning, {}, 0});
    // An unreadable digest or time is no XML error: it ends the run as every unforeseen error does.
    if (parsed.status == ManifestStatus::InvalidValue)
        throw platform::Exception(parsed.message);
    if (!parsed) {
        d.Report(RunNotice{
            RunNotice::Kind::BadManifest, parsed.message, kXmlErrorCaption, platform::MbIcon::Error, {}, 0});
        return RunEnd::Failed;
    }
    const QString stateFile = StateFilePath(d.launcherFolder, d.settings.clientPath);
    if (!d.publicKeys.empty() && !AcceptRelease(d, set, self, released, ReleasedStatePath(stateFile)))
        return RunEnd::Refused;

    // No working file may take a name the release uses.
    QSet<QString> releasedPaths;
    for (const File& record : set)
        releasedPaths.insert(FoldedPath(record.path));
    if (!self.path.isEmpty())
        releasedPaths.insert(FoldedPath(self.path));
    sink.SetReleasedPaths(releasedPaths);
    const QSet<QString> releasedNames = releasedPaths;

    RunHost* const host =
        d.settings.host != nullptr && d.settings.host->FollowsTheRun() ? d.settings.host : nullptr;
    if (!self.path.isEmpty()) {
        bool replace = true;
        if (host != nullptr)
            platform::RunOnUiThread([host, &self, &replace] { replace = host->LauncherOffered(self); });
        const SelfImage image = d.settings.selfImage ? d.settings.selfImage() : RunningSelfImage();
        const int updated =
            replace ? SelfUpdate(d, transfer, sink, d.settings.address, self, image, d.publicKeys) : 0;
        if (updated == 1)
            return RunEnd::LauncherReplaced;
        if (updated == -1)
            return d.Outcome().notice.kind == RunNotice::Kind::Unverified ? RunEnd::Refused : RunEnd::Failed;
    }
    if (!d.publicKeys.empty() && !RecordRelease(d, released, ReleasedStatePath(stateFile)))
        return RunEnd::Failed;

    std::vector<File> entries(set.begin(), set.end());
    set.clear();
    QStringList folderPaths;
    for (const File& record : entries)
        folderPaths << record.path;
    const QStringList releasePaths = folderPaths;
    // Every entry the check finds current needs nothing; when all are, the folder is as new as the
    // newest of them.
    const std::uint64_t manifestNewest = NewestTimestamp(entries);

    const double stored = TimestampValue(d.Outcome().storedTimestamp);
    const bool quick = !d.settings.fullCheck && stored != 0.0;
    const std::size_t inManifest = entries.size();
    std::vector<File> toFetch = CheckFiles(d, std::move(entries), quick ? 1 : 0, stored);
    if (d.StopRequested())
        return RunEnd::Stopped;
    LogCheck(toFetch, inManifest, quick);
    if (host != nullptr) {
        bool fetch = true;
        platform::RunOnUiThread([host, &toFetch, &fetch] { fetch = host->Checked(toFetch); });
        if (!fetch)
            return RunEnd::CheckedOnly;
    }

    MoveLargeFilesFirst(toFetch);
    const std::uint64_t newest = toFetch.empty() ? manifestNewest : NewestTimestamp(toFetch);
    const QStringList placedFolders = FoldersOf(toFetch);

    int emptyPlaced = 0;
    int emptyMismatched = 0;
    if (const auto end = PlaceEmptyFiles(d, toFetch, releasedPaths, emptyPlaced, emptyMismatched))
        return *end;
    d.CountFailedFiles(emptyMismatched);
    bool placed = emptyPlaced + emptyMismatched > 0;
    std::optional<PackFetch> packs;
    if (d.settings.usePacks && !toFetch.empty()) {
        if (const auto failure = CreateDirectories(toFetch)) {
            d.Report(RunNotice{RunNotice::Kind::DiskFailure, failure->folder, QString::number(failure->error),
                               platform::MbIcon::None, failure->folder, failure->error});
            return RunEnd::FolderFailed;
        }
        packs.emplace(
            d, d.settings.limits, [&d] { return d.StopRequested(); }, d.settings.address,
            std::move(releasedPaths), IndexFolderFor(stateFile));
        packs->SetFolderPaths(std::move(folderPaths));
        const std::size_t before = toFetch.size();
        toFetch = packs->Bring(std::move(toFetch));
        placed = placed || toFetch.size() < before;
        if (d.StopRequested()) {
            ReportTransferFailure(d, QString());
            return RunEnd::FetchFailed;
        }
    }
    const FetchPlan plan(std::move(toFetch));

    RunEnd fetched = FetchFiles(d, transfer, sink, plan, d.settings.address, stateFile, placed);
    // Whatever way a file came, what earlier runs left for files the release no longer holds goes too.
    RemoveLeftWorkingFiles(releasePaths, releasedNames);
    if (packs && (fetched == RunEnd::Updated || fetched == RunEnd::Mismatched))
        packs->Forget(plan.Entries());
    if (fetched == RunEnd::FetchFailed || fetched == RunEnd::FolderFailed)
        return fetched;
    const int failedFiles = sink.FailedFiles() + emptyMismatched;
    if (emptyMismatched > 0 && fetched == RunEnd::Updated) {
        d.ShowStatus(3);
        d.Apply();
        fetched = RunEnd::Mismatched;
    }
    // What this run placed is on the disk before data.dat says the folder holds it, and before a later
    // quick check trusts it.
    QString unsynced;
    if (!placedFolders.isEmpty() && !platform::SyncFileSystems(placedFolders, unsynced)) {
        const int error = platform::LastError();
        d.Report(RunNotice{RunNotice::Kind::DiskFailure, unsynced, QString::number(error),
                           platform::MbIcon::Error, unsynced, error});
        return RunEnd::FetchFailed;
    }
    // A file whose digest did not match is fetched again next time: the stored timestamp stays.
    if (failedFiles == 0 && TimestampValue(newest) > TimestampValue(d.Outcome().storedTimestamp)) {
        WriteStateFileAt(stateFile, newest);
        d.SetStoredTimestamp(newest);
    }
    platform::SupportLog::Write(failedFiles == 0
                                    ? QStringLiteral("run done: every file matches")
                                    : QStringLiteral("run done: %1 file(s) did not match").arg(failedFiles));
    return fetched;
}

// Takes the game folder for this run alone, against vendaria-update and other launchers alike, waiting
// while another holds it and saying why. False: the stop request ended the wait.
bool WaitForFolder(TDownloaderThread& d, platform::FolderLock& folder) {
    folder = platform::FolderLock::Try(QStringLiteral("."));
    if (folder.GetState() != platform::FolderLock::State::Busy)
        return true;
    platform::SupportLog::Write(QStringLiteral("another update of this folder is running: waiting for it"));
    if (!d.StatusText(kFolderBusyText).isEmpty())
        d.ShowStatus(kFolderBusyText);
    else
        d.fields.SetStatusText(QStringLiteral("Another update of this folder is running"));
    d.Apply();
    // flock cannot be waited for and interrupted from a thread; a short poll is cheap and ends the wait
    // as soon as the player stops.
    while (!d.StopRequested()) {
        QThread::msleep(100);
        folder = platform::FolderLock::Try(QStringLiteral("."));
        if (folder.GetState() != platform::FolderLock::State::Busy)
            return true;
    }
    return false;
}

} // namespace

void TDownloaderThread::Execute() {
    RunEnd end = RunEnd::Failed;
    bool endSteps = false;
    try {
        // Not expected to fail: reported as any error the run did not foresee.
        if (curlInit_ != 0)
            platform::ThrowAssertion("curl_global_init(CURL_GLOBAL_DEFAULT) == 0", __FILE__, __LINE__);
        // Let go of before the host learns the outcome, so that a run it starts next finds the folder free.
        platform::FolderLock folder;
        if (const auto problem = AddressProblem(settings.address)) {
            Report(*problem);
            end = RunEnd::Unusable;
        } else if (settings.waitForFolder && !WaitForFolder(*this, folder)) {
            end = RunEnd::Stopped;
        } else {
            // Released, with the decoder and any file left open, before a failure's box is shown.
            Transfer transfer(settings.limits, [this] { return StopRequested(); });
            DownloadSink sink(*this);
            end = Run(*this, transfer, sink);
            outcome.failedFiles += sink.FailedFiles();
            // The program is ending: the window stays as it is until it goes.
            endSteps = end != RunEnd::LauncherReplaced && end != RunEnd::FolderFailed;
            if (endSteps)
                EndOfRun(*this, transfer);
        }
    } catch (const platform::Exception& e) {
        Report(RunNotice{RunNotice::Kind::Unexpected, e.Message(), platform::ExecutableName(),
                         platform::MbIcon::Error, QString(), 0});
    } catch (const std::exception& e) {
        Report(RunNotice{RunNotice::Kind::Unexpected, QString::fromLocal8Bit(e.what()),
                         platform::ExecutableName(), platform::MbIcon::Error, QString(), 0});
    }
    outcome.end = end;
    // The host learns the outcome (and the window its stored release time) before the buttons can start
    // another run.
    platform::PostToUiThread([this, endSteps] {
        storedTimestamp = outcome.storedTimestamp;
        if (settings.host != nullptr)
            settings.host->Ended(outcome);
        if (endSteps) {
            buttonsEnabled = true;
            ApplyButtons(true);
        }
    });
}
