/*
 * Starts a server script as a child process, waits until its port accepts connections and later
 * stops it with its process group. The child's output goes to a log file, which Log reads back and
 * Requests parses, so both still work after the server has ended. pid_ holds the child while there
 * is one to stop and reap, and is -1 otherwise, so Stop does nothing when called again. The
 * constructor makes up to five attempts, each with a newly chosen port and its own log.
 */
#include "tests/support/dev_server.h"

#include "tests/support/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

QString SourceDir() {
    const QByteArray fromEnvironment = qgetenv("VENDARIA_SOURCE");
    return fromEnvironment.isEmpty() ? QStringLiteral(VENDARIA_SOURCE_DIR)
                                     : QString::fromLocal8Bit(fromEnvironment);
}

// True when a TCP connection is accepted; nothing is sent, so no request reaches the server.
bool Answers(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Static, so logs outlive their servers and go with the folder when the process exits normally.
QString LogFolder() {
    static QTemporaryDir folder;
    return folder.path();
}

} // namespace

DevServer::DevServer(const QString& releaseDir) {
    static int counter = 0;
    const QString serve = SourceDir() + QStringLiteral("/scripts/serve");
    const QByteArray release = QFile::encodeName(QDir(releaseDir).absolutePath());
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = static_cast<quint16>(FreeLoopbackPort());
        // The process id and the running counter give each attempt its own log, so an earlier one
        // is not truncated.
        logPath_ = QStringLiteral("%1/server-%2-%3.log").arg(LogFolder()).arg(::getpid()).arg(++counter);
        const QByteArray log = QFile::encodeName(logPath_);
        // argv only keeps pointers, so these byte arrays must live until posix_spawn returns.
        const QByteArray script = QFile::encodeName(serve);
        const QByteArray port = QByteArray::number(port_);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Added after the open of standard output, as the actions run in order: errors then share
        // the log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so stopping it reaches whatever the script started.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // 0 makes the child's own id the group id, which Stop's kill(-pid_) counts on.
        posix_spawnattr_setpgroup(&attributes, 0);
        const char* argv[] = {"/bin/bash", script.constData(), release.constData(),
                              "--port",    port.constData(),   nullptr};
        const int spawned =
            posix_spawn(&pid_, "/bin/bash", &actions, &attributes, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start scripts/serve");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Answers(port_)) {
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has reaped the child, so its id may be reused and must not be signalled
                // later.
                pid_ = -1;
                break; // most likely the port was taken meanwhile: try another
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After a timeout this ends the child before the next attempt; the destructor would not do
        // it, as it does not run when a constructor throws.
        Stop();
    }
    throw std::runtime_error(("the development server did not start: " + Log()).toStdString());
}

DevServer::~DevServer() {
    Stop();
}

void DevServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // 0 means still running. Only the group's leader is waited for; after five seconds the whole
    // group is killed and the leader reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

QString DevServer::BaseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

QString DevServer::Log() const {
    QFile file(logPath_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList DevServer::Requests() const {
    // "[date] 127.0.0.1:40000 [200]: GET /files.xml" (a worker id may come first)
    static const QRegularExpression line(QStringLiteral(R"(\[(\d{3})\]: (\S+) (\S+))"));
    QStringList requests;
    for (const QString& text : Log().split(QLatin1Char('\n'))) {
        // The captures are status, method and target, so "[200]: GET /files.xml" becomes "GET
        // /files.xml 200"; lines that do not match, such as start-up messages, are left out.
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch()) {
            requests
                << QStringLiteral("%1 %2 %3").arg(match.captured(2), match.captured(3), match.captured(1));
        }
    }
    return requests;
}
