#include "platform/SupportLog.h"

#include "platform/Files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr char kRunMark[] = "== run ";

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
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

// Only the last kKeptRuns - 1 runs stay; this run follows them.
QByteArray KeptRuns(const QByteArray& old) {
    QList<qsizetype> starts;
    if (old.startsWith(kRunMark))
        starts.append(0);
    for (qsizetype at = old.indexOf(QByteArray("\n") + kRunMark); at >= 0;
         at = old.indexOf(QByteArray("\n") + kRunMark, at + 1))
        starts.append(at + 1);
    if (starts.size() < SupportLog::kKeptRuns)
        return old;
    return old.mid(starts[starts.size() - (SupportLog::kKeptRuns - 1)]);
}

void WriteLine(LogState& s, const QString& text, bool always) {
    if (s.fd < 0)
        return;
    QString line = SupportLog::MaskPasswords(SupportLog::OneLine(text));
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

// Our folder and file are the player's alone: tightened when found wider. A link or anything but a
// regular file in the file's place is refused, never written through.
bool OwnOnly(int fd, mode_t kind, mode_t mode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != kind)
        return false;
    return (info.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

int OpenOwnFile(int folder, const QByteArray& name) {
    if (!OwnOnly(folder, S_IFDIR, 0700))
        return -1;
    // O_NONBLOCK: a pipe in the file's place would otherwise hold the start until someone reads it.
    const int fd = ::openat(folder, name.constData(),
                            O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (!OwnOnly(fd, S_IFREG, 0600)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ReplaceOwnFile(int folder, const QByteArray& name, const QByteArray& bytes) {
    const QByteArray temporary = name + ".new";
    ::unlinkat(folder, temporary.constData(), 0);
    const int fd = ::openat(folder, temporary.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (WriteFile(fd, bytes) != bytes.size() ||
        ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        ::close(fd);
        ::unlinkat(folder, temporary.constData(), 0);
        return -1;
    }
    return fd;
}

} // namespace

QString SupportLog::PathFor(const QString& gameFolder) {
    QString folder = QFileInfo(gameFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QFileInfo(gameFolder).absoluteFilePath());
    // A readable name for the player, and a digest so two folders of one name stay apart.
    QString name;
    for (QChar c : QFileInfo(folder).fileName().left(40))
        name += c.isLetterOrNumber() && c.unicode() < 128 ? c : QChar(u'_');
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return StateHome() + QStringLiteral("/vendaria/") + name + u'-' + QString::fromLatin1(digest.left(12)) +
           QStringLiteral(".log");
}

bool SupportLog::Open(const QString& gameFolder) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
    }
    const QString path = PathFor(gameFolder);
    const QString folderPath = QFileInfo(path).path();
    // The folder above ours is the player's and may be a link; ours is never followed.
    if (!QDir().mkpath(QFileInfo(folderPath).path()))
        return false;
    if (::mkdir(QFile::encodeName(folderPath).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int folder =
        ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const int fd = OpenOwnFile(folder, name);
    if (fd < 0) {
        ::close(folder);
        return false;
    }
    QByteArray old;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        old.append(buffer, n);
    const QByteArray kept = KeptRuns(old);
    s.fd = fd;
    if (kept.size() != old.size()) {
        // Written beside and renamed over, so a cut never loses the runs it keeps.
        s.fd = ReplaceOwnFile(folder, name, kept);
        ::close(fd);
    }
    ::close(folder);
    if (s.fd < 0)
        return false;
    s.written = 0;
    s.cut = false;
    WriteFile(s.fd, (QString::fromLatin1(kRunMark) +
                     QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral(" ==\n"))
                        .toUtf8());
    return true;
}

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
    return at < 0 ? address : QStringLiteral("***@") + address.mid(at + 1);
}

QString SupportLog::MaskPasswords(const QString& text) {
    // scheme://user:password@ - the password runs to the authority's last '@'.
    static const QRegularExpression address(
        QStringLiteral(R"(\b([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@:\s]*:)[^/?#\s]*@)"));
    QString masked = text;
    masked.replace(address, QStringLiteral("\\1***@"));
    return masked;
}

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
