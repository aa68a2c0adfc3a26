// The real launcher in a game folder against the real development server.
#include "Units/formats/Settings.h"
#include "tests/e2e/LauncherProcess.h"

#include "tests/support/dev_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray Content(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Half text-like, half noise: bzip2 has something to do either way.
        bytes[i] = char((i / 4096) % 2 ? x & 0xFF : 'a' + (x % 7));
    }
    return bytes;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteBzip2(const QString& path, const QByteArray& content) {
    QProcess bzip2;
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-c")});
    bzip2.write(content);
    bzip2.closeWriteChannel();
    if (!bzip2.waitForFinished(30000) || bzip2.exitCode() != 0)
        return false;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bzip2.readAllStandardOutput()) > 0;
}

// A loopback port on which nothing listens.
quint16 ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd); // bound, never listened, now closed: connections are refused
    return ntohs(address.sin_port);
}

struct GameFile {
    const char* path;
    int size;
};
const GameFile kFiles[] = {
    {"data/x.dat", 5000}, {"data/sub/y.dat", 70000}, {"readme.txt", 300}, {"big/large.bin", 10000000}};

class LauncherEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        release = new Release;
        for (int i = 0; i < int(std::size(kFiles)); ++i)
            release->AddFile(QString::fromLatin1(kFiles[i].path), Content(kFiles[i].size, i));
        ASSERT_TRUE(release->Build());
    }
    static void TearDownTestSuite() {
        delete release;
        release = nullptr;
    }
    void TearDown() override { game.Kill(); }

    static Release* release;
    SessionBus bus;
    GameFolder game;
};
Release* LauncherEndToEnd::release = nullptr;

TEST_F(LauncherEndToEnd, FreshFolderIsBroughtUpToDateAndTheNextStartFetchesNothing) {
    ASSERT_FALSE(bus.Address().isEmpty());
    DevServer server(release->Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    for (int i = 0; i < int(std::size(kFiles)); ++i)
        EXPECT_EQ(ReadFile(game.Path(QString::fromLatin1(kFiles[i].path))), Content(kFiles[i].size, i))
            << kFiles[i].path;
    EXPECT_EQ(QFileInfo(game.Path(QStringLiteral("data.dat"))).size(), 8);
    EXPECT_TRUE(game.Running()) << "the launcher waits for the player";
    EXPECT_TRUE(QFileInfo::exists(game.Home(QStringLiteral("Desktop/Vendaria.desktop"))))
        << "the desktop entry";
    EXPECT_FALSE(game.Errors().contains(u'[')) << "no box: " << game.Errors().toStdString();
    const QStringList first = server.Requests();
    EXPECT_EQ(first.value(0), QStringLiteral("GET /files.xml 200"));
    EXPECT_GE(first.size(), 3) << first.join(u'\n').toStdString();
    // Every request names the launcher and its version.
    const QStringList requestLines = server.Log().split(u'\n').filter(QStringLiteral("]: "));
    EXPECT_EQ(requestLines.size(), first.size());
    for (const QString& line : requestLines)
        EXPECT_TRUE(line.endsWith(QStringLiteral(" \"vendaria-launcher/" VENDARIA_VERSION "\"")))
            << line.toStdString();
    game.Kill();

    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 4)) << game.Errors().toStdString();
    EXPECT_EQ(server.Requests().mid(first.size()), QStringList{QStringLiteral("GET /files.xml 200")})
        << "the second start fetches no file";
    game.Kill();
}

TEST_F(LauncherEndToEnd, StartRunsTheClientWithAValidTokenAndCloses) {
    DevServer server(release->Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    game.Start(&bus, true);
    EXPECT_EQ(game.WaitForExit(), 0) << game.Errors().toStdString();
    const QString verdict = game.ClientVerdict();
    EXPECT_TRUE(verdict.startsWith(QStringLiteral("token valid"))) << verdict.toStdString();
}

TEST_F(LauncherEndToEnd, StartUpFailuresShowTheirBoxAndExitOne) {
    struct Case {
        const char* what;
        std::function<bool(GameFolder&)> prepare;
        const char* line;
    } cases[] = {
        {"no settings", [](GameFolder&) { return true; }, "[Error] No settings. Please use Kitmaker.exe\n"},
        {"truncated record",
         [](GameFolder& g) {
             return g.StampRaw(QByteArray("\x05\x00"
                                          "ab",
                                          4));
         },
         "[Error] No settings. Please use Kitmaker.exe\n"},
        {"address without a slash", // the kit refuses it: a record written without the kit's checks
         [](GameFolder& g) {
             return g.StampRaw(BuildSettingsRecord({QString(), QStringLiteral("http://127.0.0.1:9/x"),
                                                    QStringLiteral("Vendaria"), QStringLiteral("0"),
                                                    QString(), QStringLiteral("vendaria-democlient")}));
         },
         "[Error] Address is not ending with \"/\"! (Did you use Kitmaker?)\n"},
        {"no font",
         [](GameFolder& g) {
             return g.Stamp(QStringLiteral("http://127.0.0.1:9/")) &&
                    g.RemoveResource(QStringLiteral("TRAJANPRO"));
         },
         "[FindResource] Failure\n"},
        {"no layout",
         [](GameFolder& g) {
             return g.Stamp(QStringLiteral("http://127.0.0.1:9/")) &&
                    g.RemoveResource(QStringLiteral("LAYOUT"));
         },
         "[Error] Invalid layout: the bundle holds no layout\n"},
        {"no image pack, which ends the launcher without a word",
         [](GameFolder& g) {
             return g.Stamp(QStringLiteral("http://127.0.0.1:9/")) && g.RemoveResource(QStringLiteral("1"));
         },
         ""},
    };
    for (const Case& c : cases) {
        GameFolder folder;
        ASSERT_TRUE(c.prepare(folder)) << c.what;
        folder.Start(&bus);
        EXPECT_EQ(folder.WaitForExit(), 1) << c.what;
        const QString errors = folder.Errors();
        if (*c.line == '\0')
            EXPECT_FALSE(errors.contains(u'[')) << c.what << ": " << errors.toStdString();
        else
            EXPECT_TRUE(errors.endsWith(QString::fromUtf8(c.line))) << c.what << ": " << errors.toStdString();
    }
}

TEST_F(LauncherEndToEnd, UnreachableServerShowsItsBoxAndStaysOpen) {
    ASSERT_TRUE(game.Stamp(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort())));
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    EXPECT_EQ(game.WaitForExit(500), -1) << "still open";
    EXPECT_TRUE(game.Errors().contains(QStringLiteral("[Unable to download...] \n")))
        << game.Errors().toStdString();
    game.Kill();
    // Start is enabled after such a run: the test hook can press it.
    game.Start(&bus, true);
    EXPECT_EQ(game.WaitForExit(), 0);
    EXPECT_TRUE(game.ClientVerdict().startsWith(QStringLiteral("token valid")));
}

TEST_F(LauncherEndToEnd, HashMismatchShowsItsBoxAndLeavesStartEnabled) {
    Release broken;
    broken.AddFile(QStringLiteral("data/x.dat"), Content(5000, 0));
    broken.AddFile(QStringLiteral("readme.txt"), Content(300, 2));
    ASSERT_TRUE(broken.Build());
    ASSERT_TRUE(
        WriteBzip2(broken.Out(QStringLiteral("readme.txt.bz2")), QByteArray("not what the manifest says")));
    DevServer server(broken.Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    game.Start(&bus, true);
    EXPECT_EQ(game.WaitForExit(), 0) << "Start was pressed: " << game.Errors().toStdString();
    EXPECT_TRUE(game.Errors().contains(QStringLiteral("[readme.txt] Hashes mismatch!\n")))
        << game.Errors().toStdString();
    EXPECT_FALSE(QFileInfo::exists(game.Path(QStringLiteral("data.dat"))))
        << "a failed file is fetched again next time";
    EXPECT_TRUE(game.ClientVerdict().startsWith(QStringLiteral("token valid")));
}

TEST_F(LauncherEndToEnd, MissingFileInABatchShowsItsBoxAndExitsZero) {
    Release missing;
    missing.AddFile(QStringLiteral("data/x.dat"), Content(5000, 0));
    missing.AddFile(QStringLiteral("data/gone.dat"), Content(900, 5));
    ASSERT_TRUE(missing.Build());
    ASSERT_TRUE(QFile::remove(missing.Out(QStringLiteral("data/gone.dat.bz2"))));
    DevServer server(missing.Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    game.Start(&bus);
    EXPECT_EQ(game.WaitForExit(), 0) << game.Errors().toStdString();
    // The server's "Missing" reply ends the fetch with the box: the bare name and the case hint.
    const QString errors = game.Errors();
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "[Unable to download...] data\\\\gone.dat\\nPath is case-sensitive - try to correct it.\n")))
        << errors.toStdString();
}

// A window manager's close (not the skin's Close) while the server sends nothing: the stop request ends
// the transfer, and the process ends within a second with exit code 0, having recorded nothing.
TEST_F(LauncherEndToEnd, CloseFromTheWindowManagerDuringAStallEndsTheProcess) {
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_TRUE(game.Stamp(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port))));

    const QString trigger = game.Home(QStringLiteral("close-now"));
    game.Start(&bus, false, trigger);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the manifest request arrives";
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);

    QFile(trigger).open(QIODevice::WriteOnly);
    QElapsedTimer clock;
    clock.start();
    const int code = game.WaitForExit(10000);
    const qint64 elapsed = clock.elapsed();
    ::close(connection);
    ::close(listener);
    EXPECT_EQ(code, 0) << game.Errors().toStdString();
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(game.Errors(), QString()) << "no box for a transfer stopped on purpose";
    EXPECT_FALSE(QFileInfo::exists(game.Path(QStringLiteral("data.dat"))));
}

} // namespace
