// vendaria-update and the launcher bring two folders up to date from one release: the same files, the same
// data.dat.
#include "formats/Settings.h"
#include "tests/e2e/LauncherProcess.h"

#include "tests/support/dev_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray Content(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 99991u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char((i / 2048) % 2 ? x >> 24 : 'a' + (x >> 24) % 5);
    }
    return bytes;
}

// Every file below the folder and its content, but the programs the test put there.
std::map<QString, QByteArray> Tree(const QString& root) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (name.startsWith(QStringLiteral("vendaria-")))
            continue;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        tree[name] = file.readAll();
    }
    return tree;
}

TEST(HeadlessEndToEnd, SameFolderAndDataDatAsTheLauncher) {
    Release release;
    release.AddFile(QStringLiteral("data/x.dat"), Content(5000, 1));
    release.AddFile(QStringLiteral("data/sub/y.dat"), Content(90000, 2));
    release.AddFile(QStringLiteral("readme.txt"), Content(300, 3));
    release.AddFile(QStringLiteral("big/large.bin"), Content(10000000, 4));
    ASSERT_TRUE(release.Build());
    DevServer server(release.Out());

    SessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    GameFolder launched;
    ASSERT_TRUE(launched.Stamp(server.BaseUrl()));
    launched.Start(&bus);
    ASSERT_TRUE(launched.WaitForRunEnd(bus, 2)) << launched.Errors().toStdString();
    launched.Kill();

    // The headless run takes its settings from the same stamped launcher.
    QTemporaryDir headless;
    QProcess update;
    update.start(Bin(QStringLiteral("vendaria-update")),
                 {QStringLiteral("--launcher"), launched.Path(QStringLiteral("vendaria-launcher")),
                  QStringLiteral("--dir"), headless.path()});
    ASSERT_TRUE(update.waitForFinished(120000));
    EXPECT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();

    const auto expected = Tree(launched.Path());
    const auto got = Tree(headless.path());
    EXPECT_TRUE(expected.count(QStringLiteral("data.dat")));
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name.toStdString();
        EXPECT_TRUE(it->second == bytes) << name.toStdString();
    }
}

// A stamped address without its "/" ends the program at once, as in the launcher: the JSON report still
// ends with its end event.
TEST(HeadlessEndToEnd, AnAddressWithoutItsSlashStillEndsTheReport) {
    GameFolder stamped;
    ASSERT_TRUE(stamped.StampRaw(
        BuildSettingsRecord({QString(), QStringLiteral("http://127.0.0.1:9/x"), QStringLiteral("Vendaria"),
                             QStringLiteral("0"), QString(), QStringLiteral("vendaria-democlient")})));
    QTemporaryDir headless;
    QProcess update;
    update.start(Bin(QStringLiteral("vendaria-update")),
                 {QStringLiteral("--launcher"), stamped.Path(QStringLiteral("vendaria-launcher")),
                  QStringLiteral("--dir"), headless.path(), QStringLiteral("--json")});
    ASSERT_TRUE(update.waitForFinished(60000));
    EXPECT_EQ(update.exitCode(), 1);
    EXPECT_TRUE(update.readAllStandardError().contains("[Error] Address is not ending with \"/\"!"));
    const QList<QByteArray> lines = update.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.back().startsWith(R"({"event":"end","exit":1,)")) << lines.back().toStdString();
    EXPECT_TRUE(lines.back().contains(R"("result":"failed")")) << lines.back().toStdString();
}

// A server on 127.0.0.1 that takes connections and never answers: whoever asks it for files.xml is held
// in the middle of its run, holding its folder.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        url_ = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    }
    ~SilentServer() {
        for (int c : clients_)
            ::close(c);
        if (listener_ >= 0)
            ::close(listener_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    QString Url() const { return url_; }
    // Waits for a client to connect; the connection is kept open, unanswered.
    bool WaitForClient(int timeoutMs = 30000) {
        return WaitUntil(
            [&] {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    clients_.push_back(c);
                return c >= 0;
            },
            timeoutMs);
    }

private:
    int listener_ = -1;
    QString url_;
    std::vector<int> clients_;
};

constexpr char kWaiting[] = "another update of this folder is running";

// vendaria-update held in its run on the game folder, against a silent server.
void StartHeldUpdate(QProcess& update, SilentServer& silent, const QString& folder) {
    update.start(Bin(QStringLiteral("vendaria-update")),
                 {QStringLiteral("--address"), silent.Url(), QStringLiteral("--dir"), folder});
    ASSERT_TRUE(silent.WaitForClient()) << update.readAllStandardError().toStdString();
}

// The launcher and vendaria-update lock each other out of one game folder. The launcher that comes second
// waits, saying why, and runs once the folder is free; vendaria-update that comes second ends as busy.
TEST(OneUpdateAtATime, TheLauncherWaitsForVendariaUpdateThenRuns) {
    Release release;
    release.AddFile(QStringLiteral("data/x.dat"), Content(5000, 1));
    ASSERT_TRUE(release.Build());
    DevServer server(release.Out());
    SilentServer silent;
    ASSERT_FALSE(silent.Url().isEmpty());
    SessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    GameFolder game;
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));

    QProcess update;
    StartHeldUpdate(update, silent, game.Path());
    game.Start(&bus);
    ASSERT_TRUE(WaitUntil([&] { return game.SupportLog().contains(QLatin1String(kWaiting)); }, 30000))
        << game.Errors().toStdString();
    // A while later no run has ended (the window's creation alone may have been signalled) and nothing came.
    WaitUntil([] { return false; }, 1000);
    EXPECT_LE(bus.ProgressHidden(), 1);
    EXPECT_FALSE(QFileInfo::exists(game.Path(QStringLiteral("data/x.dat"))));

    update.terminate();
    ASSERT_TRUE(update.waitForFinished(30000));
    EXPECT_EQ(update.exitCode(), 1) << "stopped";
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    EXPECT_EQ(ReadAll(game.Path(QStringLiteral("data/x.dat"))), Content(5000, 1));
    game.Kill();
}

TEST(OneUpdateAtATime, AWaitingLauncherClosesAtOnce) {
    SilentServer silent;
    ASSERT_FALSE(silent.Url().isEmpty());
    SessionBus bus;
    GameFolder game;
    ASSERT_TRUE(game.Stamp(silent.Url()));
    QProcess update;
    StartHeldUpdate(update, silent, game.Path());
    const QString close = game.Home(QStringLiteral("close-now"));
    game.Start(&bus, false, close);
    ASSERT_TRUE(WaitUntil([&] { return game.SupportLog().contains(QLatin1String(kWaiting)); }, 30000))
        << game.Errors().toStdString();
    ASSERT_TRUE(WriteAll(close, "x"));
    EXPECT_NE(game.WaitForExit(10000), -1) << "the stop request ends the wait";
    game.Kill();
    update.kill();
    update.waitForFinished();
}

TEST(OneUpdateAtATime, VendariaUpdateEndsBusyWhileTheLauncherRuns) {
    Release release;
    release.AddFile(QStringLiteral("data/x.dat"), Content(5000, 1));
    ASSERT_TRUE(release.Build());
    DevServer server(release.Out());
    SilentServer silent;
    ASSERT_FALSE(silent.Url().isEmpty());
    SessionBus bus;
    GameFolder game;
    ASSERT_TRUE(game.Stamp(silent.Url()));
    game.Start(&bus);
    ASSERT_TRUE(silent.WaitForClient()) << game.Errors().toStdString();

    QProcess update;
    update.start(Bin(QStringLiteral("vendaria-update")),
                 {QStringLiteral("--address"), server.BaseUrl(), QStringLiteral("--dir"), game.Path(),
                  QStringLiteral("--json")});
    ASSERT_TRUE(update.waitForFinished(60000));
    EXPECT_EQ(update.exitCode(), 3);
    EXPECT_TRUE(update.readAllStandardError().contains("another run is updating"));
    EXPECT_TRUE(update.readAllStandardOutput().contains(R"("result":"busy")"));
    EXPECT_FALSE(QFileInfo::exists(game.Path(QStringLiteral("data/x.dat"))));
    game.Kill();
}

} // namespace
