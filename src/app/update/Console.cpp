/*
 * Turns a run's events into the program's report and its exit code. The run's calls store
 * captions, byte counts and file tallies; depending on the mode these come out as lines, as JSON
 * objects or, through Tick, as one progress line redrawn in place. Failures are counted as they
 * arrive, and End weighs that count with the run's outcome, a stop request and the result of the
 * check. The writes here share one mutex that is not recursive: Emit and Line take it themselves,
 * so their callers must not hold it.
 */
#include "app/update/Console.h"

#include "app/update/Options.h"
#include "engine/ProgressTexts.h"
#include "formats/StatusTexts.h"
#include "platform/Files.h"
#include "platform/SupportLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>
#include <utility>

namespace {

// Works on a copy because replace() changes the string in place. "bin\game.dat" becomes
// "bin/game.dat", for the report and for the path LauncherOffered opens.
QString Shown(const QString& path) {
    QString slashed = path;
    return slashed.replace(u'\\', u'/');
}

// The file's MD5, or nothing when it cannot be read.
std::optional<QByteArray> Md5Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the device to its end. A read error midway gives nothing rather than the digest of a
    // part, which would look like a different file.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result();
}

// Formats as m:ss, or h:mm:ss from an hour up, after rounding to the nearest second: 59.6 becomes
// 60 and shows "1:00", 3725.4 becomes 3725 and shows "1:02:05".
QString Duration(double seconds) {
    const auto s = static_cast<qint64>(seconds + 0.5);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

Console::Console(Mode mode, bool checkOnly, QString launcher, QString gameFolder)
    : mode_(mode), checkOnly_(checkOnly), launcher_(std::move(launcher)), gameFolder_(std::move(gameFolder)) {
}

int Console::Failures() const {
    // Box may count a failure from another thread, so even this read takes the lock. End calls it
    // without holding the lock.
    std::lock_guard guard(lock_);
    return failures_;
}

// Does not look at the mode; each caller checks for Json first. Object and newline go out in one
// call under the lock, so events from two threads do not mix within a line.
void Console::Emit(const QJsonObject& event) {
    std::lock_guard guard(lock_);
    platform::WriteFile(STDOUT_FILENO, QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

// The caller holds lock_. The sequence goes back to the first column and erases to the end of the
// line, so the next text does not land behind the remains of a progress line.
void Console::ClearProgressLocked() {
    if (progressShown_)
        platform::WriteFile(STDOUT_FILENO, "\r\033[K");
    progressShown_ = false;
}

void Console::Line(const QString& text) {
    // Json and Quiet print no plain lines, so callers need no check of their own for Quiet.
    if (mode_ != Mode::Lines && mode_ != Mode::Terminal)
        return;
    std::lock_guard guard(lock_);
    ClearProgressLocked();
    platform::WriteFile(STDOUT_FILENO, (text + u'\n').toUtf8());
}

void Console::Start(const QString& address, const QString& folder, bool full) {
    if (mode_ == Mode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("start")},
              {QStringLiteral("address"), platform::SupportLog::MaskPasswords(address)},
              {QStringLiteral("dir"), folder},
              {QStringLiteral("full"), full},
              {QStringLiteral("check"), checkOnly_}});
    else
        Line(QStringLiteral("Updating %1 from %2").arg(folder, platform::SupportLog::MaskPasswords(address)));
}

void Console::Status(const StatusEvent& status) {
    statusCaption_ = StatusCaption(texts_, status.status, status.name);
    // Cleared changes the caption but keeps the previous tag. Downloading gets a negative tag,
    // which the test below filters out together with 0, the value before any status.
    if (status.status != RunStatus::Cleared)
        statusTag_ = status.status == RunStatus::Downloading ? -StatusTextNumber(status.status)
                                                             : StatusTextNumber(status.status);
    // The window's status line, as lines: each new status once; the per-file "Downloading <name>" lines
    // are told by the file events.
    if (mode_ != Mode::Lines || statusTag_ <= 0 || statusCaption_.isEmpty() || statusTag_ == lastStatusTag_)
        return;
    // Reached in Lines mode only. End compares the two tags to see whether the final status has
    // been printed already.
    lastStatusTag_ = statusTag_;
    Line(statusCaption_);
}

void Console::Progress(const RunProgress& progress) {
    if (progress.phase != RunProgress::Phase::Fetch)
        return;
    // A negative field carries no news, so the last known value stays. The speed starts at -1,
    // which ProgressText takes as not yet known.
    if (progress.runBytes >= 0)
        position_ = progress.runBytes;
    if (progress.runTotal >= 0)
        total_ = progress.runTotal;
    if (progress.speed >= 0)
        speed_ = progress.speed;
}

void Console::Notice(const RunNotice& notice) {
    Box(notice.text, notice.caption, notice.icon);
}

bool Console::LauncherOffered(const File& entry) {
    // Compares against the launcher named on the command line, or else the entry's own place in
    // the game folder. The plain concatenation relies on gameFolder_ ending in "/", which
    // ParseCommandLine sees to.
    const QString current = launcher_.isEmpty() ? gameFolder_ + Shown(entry.path) : launcher_;
    const auto digest = Md5Of(current);
    // The same content means there is nothing to tell. A launcher that is missing or unreadable
    // has no digest and is reported as a new offer.
    if (digest && *digest == QByteArray(reinterpret_cast<const char*>(entry.hash.data()), 16))
        return false;
    if (mode_ == Mode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("launcher")},
              {QStringLiteral("path"), Shown(entry.path)},
              {QStringLiteral("replaced"), false}});
    else
        Line(QStringLiteral("The release offers a new launcher (%1); vendaria-update leaves launcher files "
                            "alone.")
                 .arg(Shown(entry.path)));
    return false;
}

// Takes the list of files to fetch, reports it and sets the totals that FileDone, ProgressText and
// End use. The result is false for a check-only run. An empty list still sets checked_, which is
// how End tells "nothing to fetch" from a check that never got this far.
bool Console::Checked(const std::vector<File>& list) {
    checked_ = true;
    filesTotal_ = static_cast<std::int64_t>(list.size());
    std::int64_t bytes = 0;
    QJsonArray fetch;
    for (const File& entry : list) {
        bytes += entry.size;
        fetch.append(QJsonObject{{QStringLiteral("path"), Shown(entry.path)},
                                 {QStringLiteral("size"), static_cast<qint64>(entry.size)},
                                 {QStringLiteral("critical"), entry.critical}});
    }
    toFetch_ = filesTotal_;
    if (mode_ == Mode::Json) {
        Emit({{QStringLiteral("event"), QStringLiteral("check")},
              {QStringLiteral("files"), static_cast<qint64>(filesTotal_)},
              {QStringLiteral("bytes"), static_cast<qint64>(bytes)},
              {QStringLiteral("fetch"), fetch}});
    } else if (checkOnly_) {
        // The list is what was asked for: printed even when quiet.
        std::lock_guard guard(lock_);
        // This branch writes directly because Line prints nothing in Quiet mode. The text is built
        // whole and written once, so a notice cannot split the list.
        ClearProgressLocked();
        QString text;
        for (const auto& item : fetch)
            text += QStringLiteral("fetch %1 (%2 bytes)\n")
                        .arg(item[QStringLiteral("path")].toString())
                        .arg(item[QStringLiteral("size")].toInteger());
        text += filesTotal_ == 0
                    ? QStringLiteral("Nothing to fetch\n")
                    : QStringLiteral("%1 files to fetch (%2 bytes)\n").arg(filesTotal_).arg(bytes);
        platform::WriteFile(STDOUT_FILENO, text.toUtf8());
    } else if (filesTotal_ > 0) {
        Line(QStringLiteral("%1 files to fetch (%2 bytes)").arg(filesTotal_).arg(bytes));
    }
    // Switches ProgressText from the status caption to file and byte counts.
    fetching_ = !checkOnly_ && filesTotal_ > 0;
    return !checkOnly_;
}

void Console::FileDone(const FileReport& report) {
    const File& record = report.record;
    const bool matched = report.matched;
    // A mismatched file counts as done too; matched only changes how it is reported. Terminal mode
    // prints no line here, since the count shows in the next progress redraw.
    ++filesDone_;
    if (mode_ == Mode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("file")},
              {QStringLiteral("path"), Shown(record.path)},
              {QStringLiteral("route"), FileRouteName(report.route)},
              {QStringLiteral("bytes"), static_cast<qint64>(report.bytes)},
              {QStringLiteral("size"), static_cast<qint64>(record.size)},
              {QStringLiteral("matched"), matched},
              {QStringLiteral("done"), static_cast<qint64>(filesDone_)},
              {QStringLiteral("files"), static_cast<qint64>(filesTotal_)}});
    else if (mode_ == Mode::Lines)
        Line(QStringLiteral("%1 %2").arg(matched ? QStringLiteral("fetched") : QStringLiteral("mismatch"),
                                         Shown(record.path)));
}

void Console::Box(const QString& text, const QString& caption, platform::MbIcon icon) {
    {
        // The lock covers the count and the line on standard error and is released before Emit,
        // which locks again and would otherwise deadlock.
        std::lock_guard guard(lock_);
        // A warning leaves the run going; everything else the engine shows is a failure.
        if (icon != platform::MbIcon::Warning)
            ++failures_;
        ClearProgressLocked();
        platform::WriteFile(STDERR_FILENO, (platform::MessageBoxLine(text, caption) + u'\n').toUtf8());
    }
    if (mode_ == Mode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("failure")},
              {QStringLiteral("caption"), caption},
              {QStringLiteral("text"), text},
              {QStringLiteral("warning"), icon == platform::MbIcon::Warning}});
}

void Console::Stopping() {
    if (mode_ == Mode::Lines || mode_ == Mode::Terminal)
        Line(QStringLiteral("Stopping..."));
}

// Reads its fields without the lock: they are set by the run's calls, which arrive on the same UI
// thread as Tick.
QString Console::ProgressText() const {
    if (!fetching_)
        return statusCaption_;
    QString text = QStringLiteral("files %1/%2  %3")
                       .arg(filesDone_)
                       .arg(filesTotal_)
                       .arg(DownloadProgressText(position_, total_));
    if (speed_ >= 0) {
        text += QStringLiteral("  ") + SpeedText(speed_);
        // At speed 0 the speed is still shown, but the time left is skipped as it would divide by
        // zero. With 5000 in all, 2000 done and a speed of 100, 3000 / 100 gives "0:30 left".
        if (speed_ > 0)
            text += QStringLiteral("  ") + Duration(static_cast<double>(total_ - position_) / speed_) +
                    QStringLiteral(" left");
    }
    return text;
}

void Console::Tick() {
    if (mode_ != Mode::Terminal)
        return;
    const QString text = ProgressText();
    if (text.isEmpty())
        return;
    std::lock_guard guard(lock_);
    // Erases the old line first, so a shorter text leaves no tail of a longer one. No newline
    // follows; progressShown_ tells the next line or box to clear it.
    platform::WriteFile(STDOUT_FILENO, "\r\033[K" + text.toUtf8());
    progressShown_ = true;
}

int Console::End(const RunOutcome& outcome, bool interrupted) {
    int code = kExitCurrent;
    QString result = QStringLiteral("current");
    const RunEnd end = outcome.end;
    // A stop that came after the run had got what it was asked for changed nothing.
    const bool stopped =
        interrupted && (checkOnly_ ? !checked_ : end != RunEnd::Updated && end != RunEnd::Current);
    // The order of these tests is the precedence: a refusal outranks a stop, a stop outranks
    // counted failures, and those outrank what the run itself says. A run that ended as Updated
    // but showed a failure box therefore still exits with kExitFailed.
    if (end == RunEnd::Refused) {
        code = kExitRefused;
        result = QStringLiteral("refused");
    } else if (stopped) {
        code = kExitFailed;
        result = QStringLiteral("stopped");
    } else if (Failures() > 0) {
        code = kExitFailed;
        result = QStringLiteral("failed");
    } else if (checkOnly_) {
        // A check that never received its list has failed. With a list, 3 files give "outdated"
        // and kExitWouldFetch, while an empty one keeps the "current" set at the top.
        if (!checked_) {
            code = kExitFailed;
            result = QStringLiteral("failed");
        } else if (toFetch_ > 0) {
            code = kExitWouldFetch;
            result = QStringLiteral("outdated");
        }
    } else if (end == RunEnd::Updated) {
        // Only the word differs; the exit code stays kExitCurrent, as for a folder that needed
        // nothing.
        result = QStringLiteral("updated");
    } else if (end != RunEnd::Current) {
        code = kExitFailed;
        result = QStringLiteral("failed");
    }
    if (mode_ == Mode::Json) {
        EndWith(code, result);
    } else if (mode_ == Mode::Terminal || mode_ == Mode::Lines) {
        QString text = stopped ? QStringLiteral("Stopped; the folder is not current") : statusCaption_;
        // A finished check reports its result word, since the status caption does not say whether
        // files are outstanding.
        if (text.isEmpty() || (checkOnly_ && !stopped))
            text = QStringLiteral("Result: %1").arg(result);
        // In Lines mode a final status that Status has already printed is not repeated.
        if (mode_ == Mode::Terminal || statusTag_ != lastStatusTag_ || stopped || checkOnly_)
            Line(text);
        else {
            std::lock_guard guard(lock_);
            ClearProgressLocked();
        }
    }
    return code;
}

void Console::Failure(const QString& text) {
    {
        std::lock_guard guard(lock_);
        ++failures_;
    }
    if (mode_ == Mode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("failure")},
              {QStringLiteral("caption"), QStringLiteral("vendaria-update")},
              {QStringLiteral("text"), text},
              {QStringLiteral("warning"), false}});
}

void Console::EndWith(int code, const QString& result) {
    {
        std::lock_guard guard(lock_);
        // Tests and sets the flag under the lock, so of several calls, even from different
        // threads, only the first emits the end event. The block then closes, because Emit takes
        // the lock again.
        if (std::exchange(ended_, true))
            return;
    }
    if (mode_ == Mode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("end")},
              {QStringLiteral("result"), result},
              {QStringLiteral("exit"), code},
              {QStringLiteral("files"), static_cast<qint64>(filesDone_)}});
}
