// The real launcher replacing itself: launcher A in a game folder, a release whose self entry is launcher
// B (the same program stamped differently), the development server on 127.0.0.1. B is started by A's
// script after A has ended, so this program makes itself the subreaper that inherits it.
#include "tests/support/TestTools.h"
#include "tests/support/dev_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Stamp(const QString& launcher, const QString& address, const QString& shortcutName) {
    return RunQuietly(Bin(QStringLiteral("vendaria-kit")),
                      {QStringLiteral("settings"), launcher, QStringLiteral("--address"), address,
                       QStringLiteral("--shortcut-name"), shortcutName, QStringLiteral("--no-shortcut"),
                       QStringLiteral("1"), QStringLiteral("--client-path"), QStringLiteral("client")}) == 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// A process whose executable is this file (not a deleted one of that name), other than `except`.
std::optional<pid_t> ProcessRunning(const QString& executable, qint64 except) {
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == except)
            continue;
        if (QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == wanted)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!WaitUntil([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 5000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

TEST(SelfUpdateEndToEnd, NewLauncherTakesThePlaceAndBringsTheFolderUpToDate) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString game = work.filePath(QStringLiteral("game"));
    const QString source = work.filePath(QStringLiteral("source"));
    const QString release = work.filePath(QStringLiteral("release"));
    const QString staged = work.filePath(QStringLiteral("staged"));
    for (const QString& folder : {game, source, release, staged})
        ASSERT_TRUE(QDir().mkpath(folder));

    DevServer server(release);
    const QString a = game + QStringLiteral("/vendaria-launcher");
    const QString b = staged + QStringLiteral("/vendaria-launcher");
    ASSERT_TRUE(QFile::copy(Bin(QStringLiteral("vendaria-launcher")), a));
    ASSERT_TRUE(QFile::copy(Bin(QStringLiteral("vendaria-launcher")), b));
    ASSERT_TRUE(Stamp(a, server.BaseUrl(), QStringLiteral("Vendaria A")));
    ASSERT_TRUE(Stamp(b, server.BaseUrl(), QStringLiteral("Vendaria B")));
    const QByteArray newLauncher = ReadAll(b);
    ASSERT_NE(newLauncher, ReadAll(a));

    QByteArray data(300000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((static_cast<unsigned>(i) * 7919u) % 251u);
    WriteAll(source + QStringLiteral("/data/x.dat"), data);
    WriteAll(source + QStringLiteral("/readme.txt"), "read me\n");
    ASSERT_EQ(RunQuietly(Bin(QStringLiteral("vendaria-release")),
                         {source, release, QStringLiteral("--self"), b, QStringLiteral("--format"),
                          QStringLiteral("bz2")}),
              0);

    QProcess launcherA;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), work.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    launcherA.setProcessEnvironment(env);
    launcherA.setWorkingDirectory(game);
    // B inherits A's standard streams through the script: a file outlives A, a pipe would not.
    const QString log = work.filePath(QStringLiteral("launchers.log"));
    launcherA.setStandardOutputFile(log);
    launcherA.setStandardErrorFile(log);
    launcherA.start(a, {});
    ASSERT_TRUE(launcherA.waitForStarted(10000));
    const qint64 pidA = launcherA.processId();

    // A fetches B, starts the script and ends.
    ASSERT_TRUE(launcherA.waitForFinished(60000)) << ReadAll(log).toStdString();
    // It ends by itself: the script waits for that before it would end it by force.
    EXPECT_EQ(launcherA.exitStatus(), QProcess::NormalExit) << "signal " << launcherA.exitCode();
    EXPECT_EQ(launcherA.exitCode(), 0);

    // The script ends, and B runs from A's place.
    std::optional<pid_t> pidB;
    const auto stopB = qScopeGuard([&] {
        if (pidB)
            Stop(*pidB);
    });
    ASSERT_TRUE(WaitUntil(
        [&] {
            pidB = ProcessRunning(a, pidA);
            return pidB.has_value() && !QFileInfo::exists(game + QStringLiteral("/update.sh"));
        },
        30000))
        << ReadAll(log).toStdString();

    // B finds itself current and brings the folder up to date; data.dat is its run's last write.
    const bool upToDate = WaitUntil(
        [&] {
            return QFileInfo::exists(game + QStringLiteral("/data.dat")) &&
                   ReadAll(game + QStringLiteral("/data/x.dat")) == data &&
                   ReadAll(game + QStringLiteral("/readme.txt")) == "read me\n";
        },
        60000);
    EXPECT_TRUE(upToDate) << ReadAll(log).toStdString();
    EXPECT_EQ(ReadAll(a), newLauncher);
    EXPECT_TRUE(QFileInfo(a).permissions() & QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo::exists(a + QStringLiteral(".new")));
    EXPECT_FALSE(QFileInfo::exists(game + QStringLiteral("/update.sh")));
    EXPECT_EQ(
        server.Requests(),
        (QStringList{QStringLiteral("GET /files.xml 200"), QStringLiteral("GET /vendaria-launcher.bz2 200"),
                     QStringLiteral("GET /files.xml 200"), QStringLiteral("POST /download.php 200")}));
    EXPECT_EQ(ReadAll(log), QByteArray()) << "nothing reported by either launcher";
}

} // namespace
