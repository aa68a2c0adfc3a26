#include "engine/bz2/Fetch.h"

#include "engine/HashFile.h"
#include "engine/bz2/ResumeSidecar.h"
#include "formats/Manifest.h"
#include "formats/StateFile.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Files.h"
#include "platform/SupportLog.h"

#include <QStringList>

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>

namespace {

// Folders ordered by their UTF-16 code units, so a folder comes before the folders inside it.
struct CodeUnitLess {
    bool operator()(const QString& a, const QString& b) const {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    }
};

bool IsSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

void EnsureStateFileFolder(RunView& run, const QString& stateFile) {
    const QString path = platform::DiskPath(stateFile);
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    if (!platform::CreateDirectories(folder)) {
        const int error = platform::LastError();
        run.Report(RunNotice{RunNotice::Kind::DiskFailure, QStringLiteral("Nie utworzono dla run_custom"),
                             QString(), platform::MbIcon::Error, folder, error});
    }
}

void ReportWarnings(RunView& run, const QStringList& warnings) {
    for (const QString& warning : warnings)
        run.Report(
            RunNotice{RunNotice::Kind::TooLong, warning, kTooLongCaption, platform::MbIcon::Warning, {}, 0});
}

void ReportBatchFailure(RunView& run, DownloadSink& sink, QString reply) {
    sink.CloseFile();
    if (reply.startsWith(QStringLiteral("Missing"))) {
        // "Missing <name>.bz2": the bare name is what the player can look for.
        reply = reply.size() >= 12 ? reply.mid(8, reply.size() - 12) : QString();
    }
    ReportTransferFailure(run, reply + u'\n' + run.StatusText(kMissingFileText));
}

// The path of the entry the fetch stands at; empty past the plan's end.
QString PathAt(const FetchPlan& plan, std::size_t index) {
    return index < plan.Size() ? plan[index].path : QString();
}

// The entry at `index`, above the single-file limit, by a request of its own. A reply that breaks off is
// asked again from the last complete block it brought, under the run's retry policy; a server that cannot
// continue the file, or no longer has the same one, sends it from its start.
bool FetchSingleFile(RunView& run, Transfer& transfer, DownloadSink& sink, const FetchPlan& plan,
                     std::size_t index, const QString& address) {
    const QString& path = plan[index].path;
    const std::int64_t receivedBefore = sink.Received();
    // The byte of the stream the request asks from; -1: the whole stream.
    std::int64_t from = sink.PrepareResume().value_or(-1);
    QStringList warnings;
    const QByteArray url = SingleFileAddress(address, path, warnings);
    ReportWarnings(run, warnings);
    sink.SetKeepResumePoints(true);
    SinkResult result;
    bool cameWhole = false;
    int retries = 0;
    for (;;) {
        TransferRequest request{url, {}, false, {}, -1, {}};
        if (from >= 0) {
            request.range = ByteRange{from, -1};
            request.exactRange = true;
        }
        transfer.Reset();
        transfer.Prepare(std::move(request), DownloadSink::WriteCallback, &sink);
        result = sink.Perform(transfer);
        cameWhole = sink.Completed() == plan.After(index);
        if ((result.Ok() && cameWhole) || run.StopRequested())
            break;
        // A 416 reply ends without a body: the range asked for is not there either.
        if (from >= 0 && (result.reply.kind == ReplyKind::RefusedRange ||
                          result.data == SinkResult::Data::ResumeRefused || (result.Ok() && !cameWhole))) {
            if (retries++ >= transfer.Pool().Policy().retries)
                break;
            sink.StartOver(receivedBefore);
            from = -1;
            continue;
        }
        // A reply that ends before its stream does, and is not cut, would end the same way again.
        if (result.Ok() || !transfer.Pool().Retry(result.reply, Route::Bz2, retries))
            break;
        const std::int64_t reached = from;
        sink.AskAgain(receivedBefore);
        from = sink.PrepareResume().value_or(-1);
        if (from > reached)
            retries = 0;
    }
    sink.SetKeepResumePoints(false);
    if (!result.Ok() || !cameWhole) {
        sink.CloseFile();
        ReportTransferFailure(run, PathAt(plan, sink.Completed()));
        return false;
    }
    return true;
}

// The support log's words on a batch: how many files it asked for, and the first of them.
QString BatchLogNote(const FetchPlan& plan, std::size_t first, std::size_t last) {
    constexpr std::size_t kNamed = 3;
    const std::size_t count = last - first + 1;
    QStringList names;
    for (std::size_t k = first; k <= last && names.size() < qsizetype(kNamed); ++k)
        names << plan[k].path;
    return QStringLiteral("%1 of %2 files: %3%4")
        .arg(names.size())
        .arg(count)
        .arg(names.join(QStringLiteral(", ")))
        .arg(count > kNamed ? QStringLiteral(", ...") : QString());
}

RunEnd FetchBatches(RunView& run, Transfer& transfer, DownloadSink& sink, const FetchPlan& plan,
                    const QString& address) {
    const QByteArray url = platform::ToAnsi(address) + "download.php";
    const std::size_t end = plan.Size();
    std::size_t i = sink.Completed();
    std::size_t first = i;
    std::uint32_t running = 0;
    int retries = 0;
    // The last text the server sent instead of a stream: what the player is shown when a batch fails.
    QString reply;
    while (i < end) {
        running += static_cast<std::uint32_t>(plan[i].size);
        if (running <= BatchSizeLimit && i + 1 != end) {
            ++i;
            continue;
        }
        QStringList warnings;
        const QByteArray listText = BatchListText(plan.Entries(), first, i, warnings);
        ReportWarnings(run, warnings);
        transfer.Reset();
        transfer.Prepare(
            TransferRequest{url, {}, false, BatchRequestBody(listText), -1, BatchLogNote(plan, first, i)},
            DownloadSink::WriteCallback, &sink);
        const SinkResult result = sink.Perform(transfer);
        if (result.data == SinkResult::Data::ServerReply)
            reply = result.serverReply;
        running = 0;
        // The reply must carry a stream for every file it was asked for; otherwise the sink lags behind
        // and the next batch's data would land in the wrong files.
        const std::size_t completed = sink.Completed();
        if (result.Ok() && completed == plan.After(i)) {
            first = ++i;
            retries = 0;
            continue;
        }
        // A reply that broke off is asked again from the file it reached. Text where a stream should start
        // ("Missing ...": a release being published) counts as a cut.
        TransferReply seen = result.reply;
        if (result.data == SinkResult::Data::ServerReply &&
            (seen.kind == ReplyKind::Ok || seen.kind == ReplyKind::Abandoned))
            seen.kind = ReplyKind::Cut;
        if (completed > first)
            retries = 0;
        if (completed < end && !run.StopRequested() && transfer.Pool().Retry(seen, Route::Bz2, retries)) {
            sink.CloseFile();
            first = i = completed;
            continue;
        }
        ReportBatchFailure(run, sink, reply);
        return RunEnd::FetchFailed;
    }
    run.Status(sink.FailedFiles() > 0 ? RunStatus::CouldNotUpdate : RunStatus::Complete);
    return sink.FailedFiles() > 0 ? RunEnd::Mismatched : RunEnd::Updated;
}

// Runs the plan through the sink as one step; the sink reads the plan no longer once it is over.
class SinkStep {
public:
    SinkStep(DownloadSink& sink, const FetchPlan& plan) : sink_(sink) { sink_.BeginStep(plan); }
    ~SinkStep() { sink_.EndStep(); }
    SinkStep(const SinkStep&) = delete;
    SinkStep& operator=(const SinkStep&) = delete;

private:
    DownloadSink& sink_;
};

} // namespace

QByteArray CompressBuffer(const char* source, unsigned int length, int blockSize100k, int verbosity,
                          int workFactor) {
    unsigned int capacity = static_cast<unsigned int>(length * 1.01 + 1) + 600;
    QByteArray dest(static_cast<qsizetype>(capacity), Qt::Uninitialized);
    const int result = BZ2_bzBuffToBuffCompress(dest.data(), &capacity, const_cast<char*>(source), length,
                                                blockSize100k, verbosity, workFactor);
    VCHECK(result == BZ_OK);
    dest.truncate(static_cast<qsizetype>(capacity));
    return dest;
}

QByteArray BatchListText(const std::vector<File>& entries, std::size_t first, std::size_t last,
                         QStringList& warnings) {
    QByteArray text;
    for (std::size_t i = first; i <= last; ++i) {
        if (i != first)
            text += '*';
        text += ToUtf8(entries[i].path, warnings) + ".bz2";
    }
    return text;
}

QByteArray BatchRequestBody(const QByteArray& listText) {
    const QByteArray compressed =
        CompressBuffer(listText.constData(), static_cast<unsigned int>(listText.size()), 9, 0, 0);
    return "files=" + Escape(compressed);
}

QByteArray SingleFileAddress(const QString& address, const QString& path, QStringList& warnings) {
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    QByteArray url = platform::ToAnsi(address) + Escape(ToUtf8(slashed, warnings)) + ".bz2";
    url.replace("%2F", "/");
    return url;
}

std::optional<FolderFailure> CreateDirectories(const std::vector<File>& entries) {
    std::set<QString, CodeUnitLess> folders;
    for (const File& record : entries) {
        // A path that would leave the game folder names no folder to create either.
        if (!IsGamePath(record.path))
            continue;
        for (qsizetype k = 0; k < record.path.size(); ++k) {
            if (IsSeparator(record.path[k]) && k > 0)
                folders.insert(record.path.left(k));
        }
    }
    for (const QString& folder : folders) {
        if (platform::DirectoryExists(folder))
            continue;
        if (!platform::CreateDirectory(folder))
            return FolderFailure{folder, platform::LastError()};
    }
    return std::nullopt;
}

std::optional<RunEnd> PlaceEmptyFiles(RunView& run, std::vector<File>& entries,
                                      const QSet<QString>& releasedPaths, int& placed, int& mismatched) {
    const auto split =
        std::stable_partition(entries.begin(), entries.end(), [](const File& f) { return f.size != 0; });
    const std::vector<File> empty(std::make_move_iterator(split), std::make_move_iterator(entries.end()));
    entries.erase(split, entries.end());
    if (const auto failure = CreateDirectories(empty)) {
        run.Report(RunNotice{RunNotice::Kind::DiskFailure, failure->folder, QString::number(failure->error),
                             platform::MbIcon::None, failure->folder, failure->error});
        return RunEnd::FolderFailed;
    }
    for (const File& entry : empty) {
        const QString part = WorkingNamesFor(entry.path, releasedPaths).part;
        int error = IsGamePath(entry.path) ? platform::ReplaceBlocker(entry.path) : EINVAL;
        const platform::FileHandle file =
            error == 0 ? platform::CreateFreshFile(part) : platform::kInvalidFile;
        if (error == 0 && file == platform::kInvalidFile)
            error = platform::LastError();
        if (file != platform::kInvalidFile) {
            if (entry.executable && !platform::MakeExecutable(file))
                platform::SupportLog::Write(QStringLiteral("cannot make %1 executable: error %2")
                                                .arg(entry.path)
                                                .arg(platform::LastError()));
            platform::CloseFile(file);
        }
        const bool matched = error == 0 && FileMatchesEntry(part, entry);
        if (error == 0 && !matched) {
            platform::RemoveFile(part);
            run.Report(RunNotice{RunNotice::Kind::HashMismatch, QStringLiteral("Hashes mismatch!"),
                                 entry.path, platform::MbIcon::Error, entry.path, 0});
            ++mismatched;
        } else if (matched && !platform::ReplaceFile(part, entry.path)) {
            error = platform::LastError();
            platform::RemoveFile(part);
        }
        if (error != 0) {
            const bool busy = error == ETXTBSY || error == EBUSY;
            run.Report(RunNotice{busy ? RunNotice::Kind::FileInUse : RunNotice::Kind::DiskFailure,
                                 busy ? run.StatusText(kFileInUseText) : entry.path, QString::number(error),
                                 platform::MbIcon::Error, entry.path, error});
            return RunEnd::FetchFailed;
        }
        placed += matched ? 1 : 0;
        run.FileDone(FileReport{entry, FileRoute::Empty, 0, matched});
    }
    return std::nullopt;
}

RunEnd FetchFiles(RunView& run, Transfer& transfer, DownloadSink& sink, const FetchPlan& plan,
                  const QString& address, const QString& stateFile, bool placedBefore) {
    if (const auto failure = CreateDirectories(plan.Entries())) {
        run.Report(RunNotice{RunNotice::Kind::DiskFailure, failure->folder, QString::number(failure->error),
                             platform::MbIcon::None, failure->folder, failure->error});
        return RunEnd::FolderFailed;
    }
    if (plan.Empty() && placedBefore) {
        EnsureStateFileFolder(run, stateFile);
        run.Status(RunStatus::Complete);
        return RunEnd::Updated;
    }
    if (plan.Empty()) {
        run.Status(RunStatus::UpToDate);
        return RunEnd::Current;
    }
    EnsureStateFileFolder(run, stateFile);
    run.Step(RunStep::Fetching);
    run.Progress(RunProgress{RunProgress::Phase::Fetch, -1, -1, 0, plan.TotalBytes(), 0}, true);
    const SinkStep step(sink, plan);
    for (;;) {
        const std::size_t index = sink.Completed();
        if (index < plan.Size() && plan[index].size > SingleFileLimit) {
            if (!FetchSingleFile(run, transfer, sink, plan, index, address))
                return RunEnd::FetchFailed;
            continue;
        }
        return FetchBatches(run, transfer, sink, plan, address);
    }
}

void MoveLargeFilesFirst(std::vector<File>& entries) {
    std::size_t i = 0;
    while (i < entries.size() && entries[i].size > SingleFileLimit)
        ++i;
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
        if (entries[j].size > SingleFileLimit) {
            std::swap(entries[i], entries[j]);
            ++i;
        }
    }
}
