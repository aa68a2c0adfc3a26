#include "engine/Fetch.h"

#include "formats/Manifest.h"
#include "formats/StateFile.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Files.h"

#include <QStringList>

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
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

// Index of the end marker: the list's last record.
std::size_t EndIndex(const DownloadList& list) {
    return list.size() - 1;
}

std::size_t IndexOf(const DownloadList& list, const File* record) {
    return static_cast<std::size_t>(record - list.data());
}

// Where the sink stands once the record at `index` is complete: the next record that has data.
std::size_t SuccessorIndex(const DownloadList& list, std::size_t index) {
    std::size_t next = index + 1;
    while (next < EndIndex(list) && list[next].size == 0 && !list[next].path.isEmpty())
        ++next;
    return next;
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

bool ReportBatchFailure(RunView& run, DownloadSink& sink) {
    sink.CloseFile();
    QString& reply = sink.serverReply;
    if (reply.startsWith(QStringLiteral("Missing"))) {
        // "Missing <name>.bz2": the bare name is what the player can look for.
        reply = reply.size() >= 12 ? reply.mid(8, reply.size() - 12) : QString();
    }
    ReportTransferFailure(run, reply + u'\n' + run.StatusText(12));
    return false;
}

// One file above the single-file limit, on a handle of its own.
bool FetchSingleFile(RunView& run, const Transfer& shared, DownloadSink& sink, DownloadList& list,
                     const QString& address) {
    Transfer single(shared.limits, shared.stopRequested);
    if (!single.Create()) {
        ReportTransferFailure(run, run.current->path);
        return false;
    }
    const std::size_t index = IndexOf(list, run.current);
    const std::int64_t receivedBefore = sink.received;
    const std::optional<std::int64_t> from = sink.PrepareResume();
    QStringList warnings;
    const QByteArray url = SingleFileAddress(address, run.current->path, warnings);
    ReportWarnings(run, warnings);
    single.Prepare(url, DownloadSink::WriteCallback, &sink);
    if (from)
        single.ResumeFrom(*from);
    sink.keepResumePoints = true;
    int result = sink.Perform(single);
    const bool cameWhole = IndexOf(list, run.current) == SuccessorIndex(list, index);
    // A 416 reply ends without a body and without an error: the range asked for is not there.
    if (from && !run.StopRequested() &&
        (result == CURLE_RANGE_ERROR || sink.resumeRefused || (result == CURLE_OK && !cameWhole))) {
        // The server cannot continue the file, or no longer has the same one: it starts over, once.
        sink.StartOver(receivedBefore);
        single.ResumeFrom(0);
        result = sink.Perform(single);
    }
    sink.keepResumePoints = false;
    // A reply that ends before its stream does leaves the sink on the same file: asking again would
    // never end, and the file is not complete.
    if (result != CURLE_OK || IndexOf(list, run.current) != SuccessorIndex(list, index)) {
        sink.CloseFile();
        ReportTransferFailure(run, run.current->path);
        return false;
    }
    return true;
}

// The support log's words on a batch: how many files it asked for, and the first of them.
QString BatchLogNote(const DownloadList& list, std::size_t first, std::size_t last) {
    constexpr std::size_t kNamed = 3;
    const std::size_t count = last - first + 1;
    QStringList names;
    for (std::size_t k = first; k <= last && names.size() < qsizetype(kNamed); ++k)
        names << list[k].path;
    return QStringLiteral("%1 of %2 files: %3%4")
        .arg(names.size())
        .arg(count)
        .arg(names.join(QStringLiteral(", ")))
        .arg(count > kNamed ? QStringLiteral(", ...") : QString());
}

RunEnd FetchBatches(RunView& run, Transfer& transfer, DownloadSink& sink, DownloadList& list,
                    const QString& address) {
    transfer.Reset();
    transfer.Prepare(platform::ToAnsi(address) + "download.php", DownloadSink::WriteCallback, &sink);

    std::size_t i = IndexOf(list, run.current);
    std::size_t first = i;
    std::uint32_t running = 0;
    QString retryPath;
    while (i < EndIndex(list)) {
        running += static_cast<std::uint32_t>(list[i].size);
        if (running <= BatchSizeLimit && i + 1 != EndIndex(list)) {
            ++i;
            continue;
        }
        QStringList warnings;
        const QByteArray listText = BatchListText(list, first, i, warnings);
        ReportWarnings(run, warnings);
        const QByteArray body = BatchRequestBody(listText);
        transfer.Post(body);
        transfer.logNote = BatchLogNote(list, first, i);
        sink.bzResult = BZ_OK;
        const int result = sink.Perform(transfer);
        running = 0;
        // The reply must carry a stream for every file it was asked for; otherwise the sink lags behind
        // and the next batch's data would land in the wrong files.
        if (result == CURLE_OK && IndexOf(list, run.current) == SuccessorIndex(list, i)) {
            first = ++i;
            continue;
        }
        if (result != CURLE_OK && sink.bzResult == BZ_DATA_ERROR_MAGIC && run.current->path != retryPath) {
            // Ask again from the file at which the reply broke off, once.
            retryPath = run.current->path;
            first = i = IndexOf(list, run.current);
            continue;
        }
        ReportBatchFailure(run, sink);
        return RunEnd::FetchFailed;
    }
    run.ShowStatus(sink.failedFiles > 0 ? 3 : 6);
    run.Apply();
    return sink.failedFiles > 0 ? RunEnd::Mismatched : RunEnd::Updated;
}

} // namespace

QByteArray CompressBuffer(const char* source, unsigned int length, int blockSize100k, int verbosity,
                          int workFactor) {
    unsigned int capacity = static_cast<unsigned int>(length * 1.01 + 1) + 600;
    QByteArray dest(static_cast<qsizetype>(capacity), Qt::Uninitialized);
    const int result = BZ2_bzBuffToBuffCompress(dest.data(), &capacity, const_cast<char*>(source), length,
                                                blockSize100k, verbosity, workFactor);
    VASSERT(result == BZ_OK);
    dest.truncate(static_cast<qsizetype>(capacity));
    return dest;
}

QByteArray BatchListText(const DownloadList& list, std::size_t first, std::size_t last,
                         QStringList& warnings) {
    QByteArray text;
    for (std::size_t i = first; i <= last; ++i) {
        if (i != first)
            text += '*';
        text += ToUtf8(list[i].path, warnings) + ".bz2";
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

std::optional<FolderFailure> CreateDirectories(const DownloadList& list) {
    std::set<QString, CodeUnitLess> folders;
    for (const File& record : list) {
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

RunEnd FetchFiles(RunView& run, Transfer& transfer, DownloadSink& sink, DownloadList& list,
                  const QString& address, const QString& stateFile) {
    if (const auto failure = CreateDirectories(list)) {
        run.Report(RunNotice{RunNotice::Kind::DiskFailure, failure->folder, QString::number(failure->error),
                             platform::MbIcon::None, failure->folder, failure->error});
        return RunEnd::FolderFailed;
    }
    if (list.empty()) {
        run.ShowStatus(7);
        run.Apply();
        return RunEnd::Current;
    }
    EnsureStateFileFolder(run, stateFile);
    run.SetTaskbarState(TaskbarProgress::State::Normal);
    run.current = list.data();
    run.fields.SetTotalPosition(0).SetTotalMax(run.total);
    run.Apply();
    sink.BeginStep();
    for (;;) {
        if (run.current->size > SingleFileLimit) {
            if (!FetchSingleFile(run, transfer, sink, list, address))
                return RunEnd::FetchFailed;
            continue;
        }
        return FetchBatches(run, transfer, sink, list, address);
    }
}

void MoveLargeFilesFirst(DownloadList& list) {
    std::size_t i = 0;
    while (i < list.size() && list[i].size > SingleFileLimit)
        ++i;
    for (std::size_t j = i + 1; j < list.size(); ++j) {
        if (list[j].size > SingleFileLimit) {
            std::swap(list[i], list[j]);
            ++i;
        }
    }
}
