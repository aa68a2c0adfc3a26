/*
 * Keeps one log file per game folder, under the user's state folder, with the latest runs in it.
 * Open trims the older runs and writes a heading; before it and after Close, lines are dropped.
 * Write and WriteExit both go through WriteLine, which puts the text on one line, masks the
 * secrets, adds the time and applies the size limit. One process-wide state behind a mutex serves
 * all threads.
 */
#include "platform/SupportLog.h"

#include "platform/Files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// Begins the heading Open writes, and KeptRuns splits the file by it, so changing it makes older
// runs unrecognised.
constexpr char kRunMark[] = "== run ";

// An fd of -1 means closed. written counts the bytes of this run's lines without the heading, and
// cut records that the notice about left out lines has been written.
struct LogState {
    std::mutex mutex;
    int fd = -1;
    qint64 written = 0;
    bool cut = false;
    QStringList secrets;
};

LogState& State() {
    static LogState state;
    return state;
}

QString StateHome() {
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or relative value is ignored in favour of the folder under home.
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

// Only the last kKeptRuns - 1 runs stay; this run follows them.
QByteArray KeptRuns(const QByteArray& old) {
    // Offsets at which each run's heading begins, oldest first.
    QList<qsizetype> starts;
    if (old.startsWith(kRunMark))
        starts.append(0);
    // A mark counts only at the start of a line; at + 1 steps over the line break to the mark
    // itself.
    for (qsizetype at = old.indexOf(QByteArray("\n") + kRunMark); at >= 0;
         at = old.indexOf(QByteArray("\n") + kRunMark, at + 1))
        starts.append(at + 1);
    if (starts.size() < SupportLog::kKeptRuns)
        return old;
    // Were kKeptRuns 5 and seven runs found, the cut would be at starts[3], leaving the last four.
    return old.mid(starts[starts.size() - (SupportLog::kKeptRuns - 1)]);
}

// The caller holds s.mutex. With always set, the line is written even past the size limit.
void WriteLine(LogState& s, const QString& text, bool always) {
    if (s.fd < 0)
        return;
    QString line = SupportLog::OneLine(text);
    for (const QString& secret : std::as_const(s.secrets))
        line.replace(secret, QStringLiteral("***"));
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line + u'\n').toUtf8();
    if (!always && s.written + bytes.size() > SupportLog::kRunLimit) {
        if (!s.cut)
            WriteFile(s.fd, QByteArrayLiteral("(further lines of this run left out)\n"));
        s.cut = true;
        return;
    }
    s.written += bytes.size();
    // One write per line: lines of several threads never interleave, and an abrupt exit loses none.
    WriteFile(s.fd, bytes);
}

} // namespace

// The canonical path resolves symbolic links, so different routes to one folder share a log. It is
// empty for a folder that does not exist, and then the cleaned absolute path serves.
QString SupportLog::PathFor(const QString& gameFolder) {
    QString folder = QFileInfo(gameFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QFileInfo(gameFolder).absoluteFilePath());
    // A readable name for the player, and a digest so two folders of one name stay apart.
    QString name;
    // Other characters become underscores, so "My Game (2)" gives "My_Game__2_".
    for (QChar c : QFileInfo(folder).fileName().left(40))
        name += c.isLetterOrNumber() && c.unicode() < 128 ? c : QChar(u'_');
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return StateHome() + QStringLiteral("/vendaria/") + name + u'-' + QString::fromLatin1(digest.left(12)) +
           QStringLiteral(".log");
}

// Opening again closes the earlier log first, and a failure leaves the log closed. Secrets are
// kept, so they can be added before this call.
bool SupportLog::Open(const QString& gameFolder) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
    }
    const QString path = PathFor(gameFolder);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile::setPermissions(QFileInfo(path).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray old;
    {
        // A file that cannot be read, such as on the first run, counts as empty.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            old = file.readAll();
    }
    const QByteArray kept = KeptRuns(old);
    if (kept.size() != old.size()) {
        // QSaveFile replaces the log only on commit, so a failed write leaves the old one whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(kept) != kept.size() || !file.commit())
            return false;
    }
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    s.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (s.fd < 0)
        return false;
    s.written = 0;
    s.cut = false;
    WriteFile(s.fd, (QString::fromLatin1(kRunMark) +
                     QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral(" ==\n"))
                        .toUtf8());
    return true;
}

// The secrets are forgotten too and must be added again for a later log.
void SupportLog::Close() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.secrets.clear();
}

bool SupportLog::IsOpen() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.fd >= 0;
}

void SupportLog::Write(const QString& text) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    WriteLine(s, text, false);
}

void SupportLog::WriteExit(int code, const QString& how) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    WriteLine(s, QStringLiteral("exit %1 (%2)").arg(code).arg(how), true);
}

void SupportLog::AddSecret(const QString& secret) {
    // An empty string matches at every position, so replacing it would fill each line with
    // asterisks.
    if (secret.isEmpty())
        return;
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.secrets.contains(secret))
        s.secrets.append(secret);
}

QString SupportLog::Address(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        return url.toString(QUrl::RemovePassword | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Not an address a request can use: shown as it is, but never what could be a user's password.
    const qsizetype at = address.lastIndexOf(u'@');
    // Cut at the last @, since a password may hold one: "user:p@ss@host" becomes "***@host".
    return at < 0 ? address : QStringLiteral("***@") + address.mid(at + 1);
}

// Backslashes stay as they are, so text already escaped by MessageBoxLine is not escaped twice.
QString SupportLog::OneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

} // namespace platform
