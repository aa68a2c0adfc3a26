#include "engine/SelfUpdate.h"

#include "engine/HashFile.h"
#include "engine/UpdateScript.h"
#include "engine/bz2/DownloadSink.h"
#include "engine/bz2/FetchPlan.h"
#include "engine/transfer/Transfer.h"
#include "formats/ReleaseSignature.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/ResourceBundle.h"
#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// The whole path, slashes included, percent-encoded: the server decodes "%2F" itself.
QByteArray SelfAddress(const QString& address, const QString& path) {
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    const QByteArray escaped = Escape(platform::ToAnsi(slashed + QStringLiteral(".bz2")));
    if (escaped.isEmpty())
        throw platform::Exception(QStringLiteral("Out of memory"));
    return platform::ToAnsi(address) + escaped;
}

SelfUpdateResult Fail(RunView& run, const QString& text,
                      RunNotice::Kind kind = RunNotice::Kind::TransferFailed) {
    ReportTransferFailure(run, text, kind);
    return kind == RunNotice::Kind::Unverified ? SelfUpdateResult::Unverified : SelfUpdateResult::Failed;
}

// Whether the new launcher carries one of the keys the running one verifies with.
bool KeepsAKey(const QString& path, const std::vector<QByteArray>& keys) {
    const auto bundle = platform::ResourceBundle::ReadFromFile(platform::DiskPath(path));
    if (!bundle)
        return false;
    for (const PublicKey& key : StampedPublicKeys(*bundle)) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            return true;
    }
    return false;
}

} // namespace

SelfImage RunningSelfImage() {
    return SelfImage{QStringLiteral("/proc/self/exe"),
                     platform::ExecutableFolder(),
                     platform::ExecutableName(),
                     static_cast<std::int64_t>(::getpid()),
                     2,
                     // The run's outcome tells the front end to end the program.
                     {}};
}

SelfUpdateResult SelfUpdate(RunView& run, Transfer& transfer, DownloadSink& sink, const QString& address,
                            File entry, const SelfImage& self, const std::vector<QByteArray>& keys) {
    // An executable that cannot be read cannot be compared: updating it anyway could repeat at every
    // start, so the run goes on with the launcher it has, once the player has been told why.
    int openError = 0;
    const auto unreadable = [&] {
        if (openError != 0)
            run.Report(RunNotice{RunNotice::Kind::DiskFailure, self.image, QString::number(openError),
                                 platform::MbIcon::None, self.image, openError});
        return SelfUpdateResult::Current;
    };
    if (entry.hasSha256) {
        std::array<std::uint8_t, 32> digest{};
        if (!HashFile(self.image, digest, &openError))
            return unreadable();
        if (digest == entry.sha256)
            return SelfUpdateResult::Current;
    } else {
        std::array<std::uint8_t, 16> digest{};
        if (!HashFile(self.image, digest, &openError))
            return unreadable();
        if (digest == entry.hash)
            return SelfUpdateResult::Current;
    }

    run.Step(RunStep::SelfUpdate, entry.path);
    run.Status(RunStatus::Downloading, entry.path);

    const FetchPlan plan({entry});

    TransferRequest request;
    request.address = SelfAddress(address, entry.path);

    // The sink's rule: the running executable's name gets its new version beside it. The sink leaves the
    // checked file under its working name; it takes that place only once it carries a key.
    const bool beside = entry.path == platform::ExecutableName();
    const QString written = beside ? entry.path + QStringLiteral(".new") : entry.path;
    const auto removeNew = [&] {
        if (beside)
            QFile::remove(platform::DiskPath(written));
    };
    const int failedBefore = sink.FailedFiles();
    sink.SetLeaveChecked(true);
    // Ends the sink's step; the checked file, if any, is now ours.
    const auto endStep = [&] {
        sink.SetLeaveChecked(false);
        sink.EndStep();
        return sink.TakeCheckedPath();
    };
    const auto dropChecked = [](const QString& checked) {
        if (!checked.isEmpty())
            platform::RemoveFile(checked);
    };

    SinkResult result;
    // A reply that broke off goes again from the start, under the run's retry policy.
    for (int retries = 0;;) {
        transfer.Reset();
        transfer.Prepare(request, DownloadSink::WriteCallback, &sink);
        sink.BeginStep(plan);
        try {
            result = sink.Perform(transfer);
        } catch (...) {
            const QString checked = endStep();
            sink.CloseFile();
            dropChecked(checked);
            removeNew();
            throw;
        }
        if (result.Ok() || !transfer.Pool().Retry(result.reply, Route::Run, retries))
            break;
        sink.EndStep();
        sink.CloseFile();
        removeNew();
    }
    const std::size_t completed = sink.Completed();
    const QString checked = endStep();
    if (!result.Ok()) {
        const QString text = completed == 0 ? entry.path : QString();
        sink.CloseFile();
        dropChecked(checked);
        removeNew();
        return Fail(run, text);
    }
    // A reply that ended before the file did, or whose digest differs, is not run: only the executable the
    // manifest describes may take the launcher's place. What the sink wrote of it goes too.
    const bool sinkWrote = completed == plan.Size();
    const bool matched = sinkWrote && sink.FailedFiles() == failedBefore && !checked.isEmpty();
    sink.CloseFile();
    if (!matched || !FileMatchesEntry(checked, entry)) {
        dropChecked(checked);
        removeNew();
        return Fail(run, entry.path);
    }
    if (!keys.empty() && !KeepsAKey(checked, keys)) {
        dropChecked(checked);
        return Fail(run, run.StatusText(kUnverifiedText), RunNotice::Kind::Unverified);
    }
    if (!platform::ReplaceFile(checked, written)) {
        dropChecked(checked);
        return Fail(run, entry.path);
    }
    transfer.Release();

    UpdateScriptValues values;
    values.pid = self.pid;
    values.exe = self.name;
    values.path = entry.path;
    // Only the file just checked may take the old one's place, never a ".new" left from before.
    values.renameNew = beside;
    values.scriptPath = self.folder + QStringLiteral("update.sh");
    values.pauseSeconds = self.pauseSeconds;
    WriteUpdateScript(values.scriptPath, UpdateScriptText(values));
    if (StartUpdateScript(values.scriptPath) < 0) {
        const int error = platform::LastError();
        QFile::remove(platform::DiskPath(values.scriptPath));
        run.Report(RunNotice{RunNotice::Kind::DiskFailure, values.scriptPath, QString::number(error),
                             platform::MbIcon::Error, values.scriptPath, error});
        return Fail(run, entry.path);
    }
    if (self.endApplication)
        self.endApplication();
    return SelfUpdateResult::Replacing;
}
