#include "engine/DownloaderThread.h"

#include "engine/LocalCheck.h"
#include "engine/SelfUpdate.h"
#include "engine/bz2/DownloadSink.h"
#include "engine/bz2/Fetch.h"
#include "engine/bz2/ResumeSidecar.h"
#include "engine/transfer/Transfer.h"
#include "engine/zstd/PackFetch.h"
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

QString LauncherFolder(const TDownloaderThread& d) {
    return d.Settings().launcherFolder.isEmpty() ? platform::ExecutableFolder() : d.Settings().launcherFolder;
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

TDownloaderThread::TDownloaderThread(DownloadSettings settings, RunHost& host)
    : settings_(std::move(settings)), host_(host),
      publicKeys_(settings_.releaseKeys ? *settings_.releaseKeys : StampedPublicKeys()), events_(&host) {
    outcome_.storedTimestamp = settings_.storedTimestamp;
}

TDownloaderThread::CurlLibrary::CurlLibrary() : ready(curl_global_init(CURL_GLOBAL_DEFAULT) == 0) {}

TDownloaderThread::CurlLibrary::~CurlLibrary() {
    if (ready)
        curl_global_cleanup();
}

TDownloaderThread::~TDownloaderThread() {
    // The library must stay initialised until the run has let go of it.
    StopAndWait();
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
    // Events the run handed over and the UI thread has not reached yet refer to this object: they run now,
    // never after it is gone.
    if (platform::IsUiThread())
        platform::WaitServingUiCalls([] { return true; });
}

RunOutcome TDownloaderThread::Outcome() const {
    std::lock_guard lock(outcomeMutex_);
    return outcome_;
}

std::uint64_t TDownloaderThread::StoredTimestamp() const {
    std::lock_guard lock(outcomeMutex_);
    return outcome_.storedTimestamp;
}

void TDownloaderThread::SetStoredTimestamp(std::uint64_t timestamp) {
    std::lock_guard lock(outcomeMutex_);
    outcome_.storedTimestamp = timestamp;
}

void TDownloaderThread::CountFailedFiles(int files) {
    std::lock_guard lock(outcomeMutex_);
    outcome_.failedFiles += files;
}

void TDownloaderThread::NotePackFallbacks(std::vector<PackFallback> fallbacks) {
    std::lock_guard lock(outcomeMutex_);
    outcome_.packFallbacks = std::move(fallbacks);
}

QString TDownloaderThread::StatusText(int n) const {
    return settings_.texts != nullptr ? settings_.texts->At(n) : QString();
}

void TDownloaderThread::Post(RunEvent event, bool throttled) {
    events_.Post(std::move(event), throttled);
}

void TDownloaderThread::FileDone(const FileReport& report) {
    if (host_.FollowsTheRun()) {
        events_.Flush();
        platform::RunOnUiThread([this, &report] { host_.FileDone(report); });
    }
}

void TDownloaderThread::Report(const RunNotice& notice) {
    {
        std::lock_guard lock(outcomeMutex_);
        outcome_.notice = notice;
    }
    events_.Flush();
    host_.Notice(notice);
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

// The end of a run: both bars full, the transfer lines hidden.
void EndOfRun(TDownloaderThread& d, Transfer& transfer) {
    transfer.Release();
    d.Step(RunStep::Ended);
}

// files.xml into the receiver's memory, asked again under the run's retry policy; false after the failure
// was reported.
bool FetchManifest(TDownloaderThread& d, Transfer& transfer, ManifestReceiver& receiver) {
    d.Step(RunStep::List);

    TransferReply reply;
    int retries = 0;
    do {
        receiver.manifest.clear();
        receiver.expected = -1;
        transfer.Reset();
        TransferRequest request;
        request.address = platform::ToAnsi(d.Settings().address) + "files.xml";
        transfer.Prepare(std::move(request), ManifestWriteCallback, &receiver);
        transfer.ReceiveHeaders(HeaderCallback, &receiver);
        receiver.meter.Restart();
        try {
            reply = transfer.Perform(receiver.pendingException);
        } catch (...) {
            transfer.Reset();
            throw;
        }
    } while (!reply.Ok() && transfer.Pool().Retry(reply, Route::Run, retries));
    transfer.Reset();
    // An error page is no manifest, however well-formed it is.
    if (reply.kind == ReplyKind::HttpError || (reply.Ok() && reply.status != 200)) {
        ReportTransferFailure(d, QStringLiteral("files.xml: HTTP %1").arg(reply.status));
        return false;
    }
    if (!reply.Ok()) {
        ReportTransferFailure(d, QString());
        return false;
    }
    return true;
}

// A signature is 64 bytes; anything much longer is no signature, and is not kept.
constexpr qsizetype kLongestSignatureReply = 4096;

std::size_t SignatureWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* receiver) {
    auto& bytes = *static_cast<QByteArray*>(receiver);
    const std::size_t length = size * nmemb;
    bytes.append(data, static_cast<qsizetype>(length));
    return length;
}

// Whether files.xml.sig is a signature of these manifest bytes by one of the launcher's keys.
bool SignatureMatches(TDownloaderThread& d, Transfer& transfer, const QByteArray& manifest) {
    QByteArray signature;
    std::exception_ptr pending;
    TransferReply reply;
    int retries = 0;
    do {
        signature.clear();
        transfer.Reset();
        TransferRequest request;
        request.address = platform::ToAnsi(d.Settings().address) + "files.xml.sig";
        request.maxBytes = kLongestSignatureReply;
        transfer.Prepare(std::move(request), SignatureWriteCallback, &signature);
        reply = transfer.Perform(pending);
    } while (!reply.Ok() && transfer.Pool().Retry(reply, Route::Run, retries));
    transfer.Reset();
    return reply.Ok() && VerifyManifestSignature(manifest, signature, d.PublicKeys());
}

// The manifest and its signature; fetched twice when they do not match, since a release being published
// renames its manifest and its signature one after the other. False after the failure was reported.
bool FetchSignedManifest(TDownloaderThread& d, Transfer& transfer, ManifestReceiver& receiver) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!FetchManifest(d, transfer, receiver))
            return false;
        if (d.PublicKeys().empty() || SignatureMatches(d, transfer, receiver.manifest))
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
    d.Step(RunStep::Started);
    d.Status(RunStatus::DownloadingList);

    ManifestReceiver receiver(d);
    if (!FetchSignedManifest(d, transfer, receiver))
        return d.Outcome().notice.kind == RunNotice::Kind::Unverified ? RunEnd::Refused : RunEnd::Failed;
    d.Status(RunStatus::Cleared);
    d.Step(RunStep::ListReceived);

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
    const QString stateFile = StateFilePath(LauncherFolder(d), d.Settings().clientPath);
    if (!d.PublicKeys().empty() && !AcceptRelease(d, set, self, released, ReleasedStatePath(stateFile)))
        return RunEnd::Refused;

    // No working file may take a name the release uses.
    QSet<QString> releasedPaths;
    for (const File& record : set)
        releasedPaths.insert(FoldedPath(record.path));
    if (!self.path.isEmpty())
        releasedPaths.insert(FoldedPath(self.path));
    sink.SetReleasedPaths(releasedPaths);
    const QSet<QString> releasedNames = releasedPaths;

    RunHost* const host = d.Host().FollowsTheRun() ? &d.Host() : nullptr;
    if (!self.path.isEmpty()) {
        bool replace = true;
        if (host != nullptr)
            platform::RunOnUiThread([host, &self, &replace] { replace = host->LauncherOffered(self); });
        const SelfImage image = d.Settings().selfImage ? d.Settings().selfImage() : RunningSelfImage();
        switch (replace ? SelfUpdate(d, transfer, sink, d.Settings().address, self, image, d.PublicKeys())
                        : SelfUpdateResult::Current) {
        case SelfUpdateResult::Current:
            break;
        case SelfUpdateResult::Replacing:
            return RunEnd::LauncherReplaced;
        case SelfUpdateResult::Failed:
            return RunEnd::Failed;
        case SelfUpdateResult::Unverified:
            return RunEnd::Refused;
        }
    }
    if (!d.PublicKeys().empty() && !RecordRelease(d, released, ReleasedStatePath(stateFile)))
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

    const double stored = TimestampValue(d.StoredTimestamp());
    const bool quick = !d.Settings().fullCheck && stored != 0.0;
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
    if (d.Settings().usePacks && !toFetch.empty()) {
        if (const auto failure = CreateDirectories(toFetch)) {
            d.Report(RunNotice{RunNotice::Kind::DiskFailure, failure->folder, QString::number(failure->error),
                               platform::MbIcon::None, failure->folder, failure->error});
            return RunEnd::FolderFailed;
        }
        packs.emplace(d, transfer.Pool(), d.Settings().address, std::move(releasedPaths),
                      IndexFolderFor(stateFile));
        packs->SetFolderPaths(std::move(folderPaths));
        const std::size_t before = toFetch.size();
        toFetch = packs->Bring(std::move(toFetch));
        d.NotePackFallbacks(packs->Tally().fellBack);
        placed = placed || toFetch.size() < before;
        if (d.StopRequested()) {
            ReportTransferFailure(d, QString());
            return RunEnd::FetchFailed;
        }
    }
    const FetchPlan plan(std::move(toFetch));

    RunEnd fetched = FetchFiles(d, transfer, sink, plan, d.Settings().address, stateFile, placed);
    // Whatever way a file came, what earlier runs left for files the release no longer holds goes too.
    RemoveLeftWorkingFiles(releasePaths, releasedNames);
    if (packs && (fetched == RunEnd::Updated || fetched == RunEnd::Mismatched))
        packs->Forget(plan.Entries());
    if (fetched == RunEnd::FetchFailed || fetched == RunEnd::FolderFailed)
        return fetched;
    const int failedFiles = sink.FailedFiles() + emptyMismatched;
    if (emptyMismatched > 0 && fetched == RunEnd::Updated) {
        d.Status(RunStatus::CouldNotUpdate);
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
    if (failedFiles == 0 && TimestampValue(newest) > TimestampValue(d.StoredTimestamp())) {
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
    d.Status(RunStatus::FolderBusy);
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

RunOutcome TDownloaderThread::Execute() {
    RunEnd end = RunEnd::Failed;
    try {
        // Not expected to fail: reported as any error the run did not foresee.
        if (!curl_.ready)
            platform::ThrowAssertion("curl_global_init(CURL_GLOBAL_DEFAULT) == 0", __FILE__, __LINE__);
        // Let go of before the host learns the outcome, so that a run it starts next finds the folder free.
        platform::FolderLock folder;
        if (const auto problem = AddressProblem(settings_.address)) {
            Report(*problem);
            end = RunEnd::Unusable;
        } else if (settings_.waitForFolder && !WaitForFolder(*this, folder)) {
            end = RunEnd::Stopped;
        } else {
            // Released, with the decoder and any file left open, before a failure's box is shown. Every
            // request of the run goes through the one pool.
            TransferPool pool(settings_.limits, [this] { return StopRequested(); });
            Transfer transfer(pool);
            DownloadSink sink(*this);
            end = Run(*this, transfer, sink);
            CountFailedFiles(sink.FailedFiles());
            // The program is ending: the window stays as it is until it goes.
            if (end != RunEnd::LauncherReplaced && end != RunEnd::FolderFailed)
                EndOfRun(*this, transfer);
        }
    } catch (const platform::Exception& e) {
        Report(RunNotice{RunNotice::Kind::Unexpected, e.Message(), platform::ExecutableName(),
                         platform::MbIcon::Error, QString(), 0});
    } catch (const std::exception& e) {
        Report(RunNotice{RunNotice::Kind::Unexpected, QString::fromLocal8Bit(e.what()),
                         platform::ExecutableName(), platform::MbIcon::Error, QString(), 0});
    }
    RunOutcome outcome;
    {
        std::lock_guard lock(outcomeMutex_);
        outcome_.end = end;
        outcome = outcome_;
    }
    // The host learns the outcome after every event, and before its buttons can start another run.
    events_.Flush();
    platform::PostToUiThread([this, outcome] { host_.Ended(outcome); });
    return outcome;
}
