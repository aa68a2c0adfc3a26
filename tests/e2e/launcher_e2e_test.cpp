// The real launcher in a game folder against the real development server.
#include "formats/Settings.h"
#include "tests/e2e/LauncherProcess.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/dev_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An xorshift generator: size and seed fix the bytes, so a test can compute the expected content
// again instead of keeping it. Blocks of 4096 bytes alternate, the first holding letters a to g
// and the second noise, so a file of 300 bytes is all letters and one of 5000 has 904 bytes of
// noise at its end.
QByteArray Content(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The state must not be zero, since shifts and XOR would then give zero for ever; the small
    // seeds used here stay far from that.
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

// A missing or unreadable file reads as empty, so a comparison with real content fails without a
// separate check.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteBzip2(const QString& path, const QByteArray& content) {
    QProcess bzip2;
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-c")});
    bzip2.write(content);
    // bzip2 reads its input to the end before it finishes, so without this it would wait for more
    // until the timeout.
    bzip2.closeWriteChannel();
    if (!bzip2.waitForFinished(30000) || bzip2.exitCode() != 0)
        return false;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bzip2.readAllStandardOutput()) > 0;
}

// A loopback port on which nothing listens.
quint16 ClosedPort() {
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname then tells
    // which one it was.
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

// A file's index in kFiles is also the seed of its content, so inserting or moving an entry
// changes the bytes of those after it, and the tests that write the seed out must follow.
struct GameFile {
    const char* path;
    int size;
};
// Three small files and one of 10 MB, so that a packed release has both files to group and a file
// large enough for its own index and pack.
const GameFile kFiles[] = {
    {"data/x.dat", 5000}, {"data/sub/y.dat", 70000}, {"readme.txt", 300}, {"big/large.bin", 10000000}};

// The folder holds every file of kFiles as released.
void ExpectTheGameFiles(const GameFolder& game) {
    for (int i = 0; i < int(std::size(kFiles)); ++i)
        EXPECT_EQ(ReadFile(game.Path(QString::fromLatin1(kFiles[i].path))), Content(kFiles[i].size, i))
            << kFiles[i].path;
}

// The release is built once and shared by the tests, which only read it; a test that needs a
// damaged or changed release builds its own. The bus and the game folder are new for each test, so
// signal counts start at 0 and no file is left from the test before.
class LauncherEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        release = new Release;
        for (int i = 0; i < int(std::size(kFiles)); ++i)
            release->AddFile(QString::fromLatin1(kFiles[i].path), Content(kFiles[i].size, i));
        // Runnable: one by its run bit in the game folder, one by --executable.
        release->AddFile(QStringLiteral("tools/run.sh"), "#!/bin/sh\nexit 0\n", true);
        // Written without the run bit, so just the option given to Build below can make it
        // runnable at the player's end.
        release->AddFile(QStringLiteral("tools/helper.bin"), "#!/bin/sh\nexit 0\n");
        ASSERT_TRUE(release->Build({QStringLiteral("--executable"), QStringLiteral("helper.bin")}));
    }
    static void TearDownTestSuite() {
        delete release;
        release = nullptr;
    }
    // Runs after a failed ASSERT as well, so no launcher outlives its test, and it ends before the
    // bus it is connected to.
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
    // Two hidden signals: one from the creation of the window and one from the end of the run.
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    ExpectTheGameFiles(game);
    EXPECT_EQ(QFileInfo(game.Path(QStringLiteral("data.dat"))).size(), 8);
    EXPECT_TRUE(game.Running()) << "the launcher waits for the player";
    EXPECT_TRUE(QFileInfo::exists(game.Home(QStringLiteral("Desktop/Vendaria.desktop"))))
        << "the desktop entry";
    // Marked files run; the rest stay plain files.
    EXPECT_EQ(QProcess::execute(game.Path(QStringLiteral("tools/run.sh")), {}), 0);
    // An exit code of 0 proves both the run bit and the content, since execute returns a negative
    // value for a program that cannot be started.
    EXPECT_EQ(QProcess::execute(game.Path(QStringLiteral("tools/helper.bin")), {}), 0);
    EXPECT_FALSE(QFileInfo(game.Path(QStringLiteral("readme.txt"))).isExecutable());
    // The menu entry and its icon, named by the same desktop ID as the shortcut's icon.
    const QStringList entries = QDir(game.Home(QStringLiteral(".local/share/applications")))
                                    .entryList({QStringLiteral("*.desktop")}, QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    // Cuts off ".desktop", which has 8 characters, to leave the bare desktop ID.
    const QString id = entries.front().chopped(8);
    EXPECT_TRUE(QFileInfo::exists(
        game.Home(QStringLiteral(".local/share/icons/hicolor/256x256/apps/") + id + QStringLiteral(".png"))));
    EXPECT_TRUE(QString::fromUtf8(ReadFile(game.Home(QStringLiteral("Desktop/Vendaria.desktop"))))
                    .contains(QStringLiteral("\nIcon=") + id + u'\n'));
    // The launcher writes the text of a box to standard error with its title in brackets, so no
    // bracket means that no box was shown.
    EXPECT_FALSE(game.Errors().contains(u'[')) << "no box: " << game.Errors().toStdString();
    const QStringList first = server.Requests();
    // value() gives an empty string when there was no request at all, so the check fails instead
    // of reading past the list.
    EXPECT_EQ(first.value(0), QStringLiteral("GET /files.xml 200"));
    EXPECT_GE(first.size(), 3) << first.join(u'\n').toStdString();
    // Every request names the launcher and its version.
    const QStringList requestLines = server.Log().split(u'\n').filter(QStringLiteral("]: "));
    // Keeps the loop below from passing on an empty or partial list: there has to be one log line
    // for each request.
    EXPECT_EQ(requestLines.size(), first.size());
    for (const QString& line : requestLines)
        EXPECT_TRUE(line.endsWith(QStringLiteral(" \"vendaria-launcher/" VENDARIA_VERSION "\"")))
            << line.toStdString();
    game.Kill();

    // Same folder and same bus: data.dat and the files are in place, and the signal count goes on
    // from 2, hence 4 below.
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 4)) << game.Errors().toStdString();
    // The server's list keeps growing, so the requests of the first start are skipped; what is
    // left must be the manifest alone.
    EXPECT_EQ(server.Requests().mid(first.size()), QStringList{QStringLiteral("GET /files.xml 200")})
        << "the second start fetches no file";
    game.Kill();
}

// A release with zstd packs through the development server: the launcher takes the small files by their
// group and the large one by its index and pack, and after an edit of the large file only the patch from
// the content it holds.
TEST_F(LauncherEndToEnd, PackedReleaseComesByPacksThenByAPatch) {
    // Built with both formats, so .bz2 files are on offer as well; that none is requested shows
    // that the launcher prefers the packs.
    Release packed;
    for (int i = 0; i < int(std::size(kFiles)); ++i)
        packed.AddFile(QString::fromLatin1(kFiles[i].path), Content(kFiles[i].size, i));
    packed.AddFile(QStringLiteral("tools/run.sh"), "#!/bin/sh\nexit 0\n", true);
    ASSERT_TRUE(packed.Build({QStringLiteral("--format"), QStringLiteral("both")}));
    DevServer server(packed.Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    ExpectTheGameFiles(game);
    EXPECT_EQ(QProcess::execute(game.Path(QStringLiteral("tools/run.sh")), {}), 0);
    EXPECT_FALSE(game.Errors().contains(u'[')) << "no box: " << game.Errors().toStdString();
    // Two .zst requests are expected, one for the group of small files and one for the large
    // file's pack. Status 206 is accepted beside 200 because a pack may be fetched by byte ranges.
    const QStringList first = server.Requests();
    // The small files by their one group, the large one by its index and pack.
    EXPECT_EQ(first.filter(QRegularExpression(QStringLiteral("^GET /z/[0-9a-f]{64}\\.zst 20[06]$"))).size(),
              2)
        << first.join(u'\n').toStdString();
    EXPECT_EQ(first.filter(QRegularExpression(QStringLiteral("^GET /z/[0-9a-f]{64}\\.idx 200$"))).size(), 1)
        << first.join(u'\n').toStdString();
    EXPECT_TRUE(first.filter(QStringLiteral(".bz2")).isEmpty() &&
                first.filter(QStringLiteral("POST")).isEmpty())
        << first.join(u'\n').toStdString();
    game.Kill();

    // Seed 3 is the index of big/large.bin in kFiles, so this is the content the launcher already
    // holds. The 1000 replaced bytes lie in one block of letters, from 4997120 to 5001215, and the
    // size stays the same.
    QByteArray large = Content(10000000, 3);
    large.replace(5000000, 1000, QByteArray(1000, 'e'));
    packed.AddFile(QStringLiteral("big/large.bin"), large);
    // Builds into the same output folder as before, where the earlier release is still at hand for
    // a patch from it.
    ASSERT_TRUE(packed.Build({QStringLiteral("--format"), QStringLiteral("both")}));
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 4)) << game.Errors().toStdString();
    EXPECT_EQ(ReadFile(game.Path(QStringLiteral("big/large.bin"))), large);
    const QStringList second = server.Requests().mid(first.size());
    // An ASSERT, because the checks below index both entries.
    ASSERT_EQ(second.size(), 2) << second.join(u'\n').toStdString();
    EXPECT_EQ(second[0], QStringLiteral("GET /files.xml 200"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^GET /z/[0-9a-f]{64}\\.patch 200$")).match(second[1]).hasMatch())
        << second[1].toStdString();
}

TEST_F(LauncherEndToEnd, StartRunsTheClientWithAValidTokenAndCloses) {
    DevServer server(release->Out());
    // A password in the address reaches the server but never the support log.
    QString address = server.BaseUrl();
    address.replace(QStringLiteral("://"), QStringLiteral("://player:s3cret-pw@"));
    ASSERT_TRUE(game.Stamp(address));
    // The test hook presses Start once the run has enabled it; the launcher then starts the client
    // and closes by itself, so the test waits for an exit rather than for a signal.
    game.Start(&bus, true);
    EXPECT_EQ(game.WaitForExit(), 0) << game.Errors().toStdString();
    // The client outlives the launcher, so its verdict may come after the exit and is waited for.
    const QString verdict = game.ClientVerdict();
    EXPECT_TRUE(verdict.startsWith(QStringLiteral("token valid"))) << verdict.toStdString();

    // The support log of the run, in order, and nothing secret in it.
    const QString log = game.SupportLog();
    // Addresses keep the user's name, never the password.
    const QString shown = server.BaseUrl().replace(QStringLiteral("://"), QStringLiteral("://player@"));
    // Parts of log lines in the order in which they must appear. The 6 files are the four of
    // kFiles and the two in tools; the folder is new, so all 6 are to be fetched.
    const QString expected[] = {
        QStringLiteral("== run "),
        QStringLiteral(" vendaria-launcher "),
        QStringLiteral(" address ") + shown,
        QStringLiteral(" GET ") + shown + QStringLiteral("files.xml: status 200, "),
        QStringLiteral(" full check of 6 file(s): 6 to fetch, "),
        QStringLiteral(" POST ") + shown + QStringLiteral("download.php: status 200, "),
        QStringLiteral(" run done: every file matches"),
        QStringLiteral(" client started: "),
        QStringLiteral(" exit 0 (window closed)\n"),
    };
    // Each search starts behind the last hit, so a line in the wrong place counts as missing.
    // After a miss the position stays, and the remaining lines are still checked.
    qsizetype at = 0;
    for (const QString& line : expected) {
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing after " << at << ": " << line.toStdString() << "\n"
                            << log.toStdString();
        if (found >= 0)
            at = found + line.size();
    }
    // The version has three numbers, and the folder after it is an absolute path.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(" vendaria-launcher \\d+\\.\\d+\\.\\d+ in /"))
                    .match(log)
                    .hasMatch())
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("__Quillgate__")));
    // Looks for 24 upper-case hex digits in a row, the form of a token, since the actual value of
    // this run is not known to the test.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("[0-9A-F]{24}")).match(log).hasMatch())
        << "no launch token: " << log.toStdString();
}

// A '\\' in the game folder's name is part of the name, never a separator: the state file lands in the
// folder and Start runs the client there.
TEST_F(LauncherEndToEnd, AGameFolderWithABackslashInItsName) {
    DevServer server(release->Out());
    // The C++ escape stands for one backslash, so the folder is called back\slash. The test uses a
    // folder of its own, and the fixture's game folder is never started.
    GameFolder odd(QStringLiteral("back\\slash"));
    ASSERT_TRUE(odd.Stamp(server.BaseUrl()));
    odd.Start(&bus, true);
    EXPECT_EQ(odd.WaitForExit(), 0) << odd.Errors().toStdString();
    EXPECT_EQ(QFileInfo(odd.Path(QStringLiteral("data.dat"))).size(), 8);
    EXPECT_EQ(ReadFile(odd.Path(QStringLiteral("data/x.dat"))), Content(kFiles[0].size, 0));
    EXPECT_TRUE(odd.ClientVerdict().startsWith(QStringLiteral("token valid")))
        << odd.ClientVerdict().toStdString();
    EXPECT_FALSE(odd.Errors().contains(u'[')) << "no box: " << odd.Errors().toStdString();
}

TEST_F(LauncherEndToEnd, StartUpFailuresShowTheirBoxAndExitOne) {
    struct Case {
        const char* what;
        // Prepares a new folder for the case; false means that the preparation failed, not the
        // launcher. The expected line is the end of standard error, and an empty one stands for a
        // launcher that ends silently.
        std::function<bool(GameFolder&)> prepare;
        const char* line;
    } cases[] = {
        {"no settings", [](GameFolder&) { return true; }, "[Error] No settings. Please use Kitmaker.exe\n"},
        {"truncated record",
         [](GameFolder& g) {
             // The literal is split because \x00ab would be read as a single hex escape. The
             // explicit length of 4 is needed too, since the zero byte would otherwise end the
             // string after its first byte.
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
             // The settings are good here and in the next two cases, so the removed resource is
             // the one thing wrong. The address is never asked, because the launcher ends before a
             // run.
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
        // Every text ends with the empty string, so endsWith would prove nothing for the silent
        // case; it looks for a missing bracket instead.
        if (*c.line == '\0')
            EXPECT_FALSE(errors.contains(u'[')) << c.what << ": " << errors.toStdString();
        else
            EXPECT_TRUE(errors.endsWith(QString::fromUtf8(c.line))) << c.what << ": " << errors.toStdString();
    }
}

TEST_F(LauncherEndToEnd, UnreachableServerShowsItsBoxAndStaysOpen) {
    // Nothing listens on the port, so the connection is refused at once and the test does not have
    // to wait for a timeout.
    ASSERT_TRUE(game.Stamp(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort())));
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    // Here -1 is the wanted result: the process is still running after half a second.
    EXPECT_EQ(game.WaitForExit(500), -1) << "still open";
    EXPECT_TRUE(game.Errors().contains(QStringLiteral("[Unable to download...] \n")))
        << game.Errors().toStdString();
    game.Kill();
    // Start is enabled after such a run: the test hook can press it.
    game.Start(&bus, true);
    EXPECT_EQ(game.WaitForExit(), 0);
    EXPECT_TRUE(game.ClientVerdict().startsWith(QStringLiteral("token valid")));
}

// A server answering files.xml with an error status and a well-formed XML page: the transfer's box, no
// release taken, no data.dat. The address's one-letter password is masked in the support log, and
// nowhere else.
TEST_F(LauncherEndToEnd, ManifestErrorStatusShowsItsBox) {
    // Each request gets the same answer. The body is a valid manifest without files, so a launcher
    // that looked at the XML and not at the status would take it for a finished release.
    LoopbackServer server([](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content("<?xml version=\"1.0\"?>\n<files>\n</files>\n", "application/xml");
    });
    QString address = QString::fromStdString(server.Address());
    // A single letter that also occurs in ordinary words and in files.xml: masking it by replacing
    // text throughout the log would spoil the lines checked below.
    address.replace(QStringLiteral("://"), QStringLiteral("://player:e@"));
    ASSERT_TRUE(game.Stamp(address));
    game.Start(&bus);
    ASSERT_TRUE(game.WaitForRunEnd(bus, 2)) << game.Errors().toStdString();
    EXPECT_EQ(game.WaitForExit(500), -1) << "still open";
    EXPECT_TRUE(game.Errors().contains(QStringLiteral("[Unable to download...] files.xml: HTTP 503\n")))
        << game.Errors().toStdString();
    EXPECT_FALSE(QFileInfo::exists(game.Path(QStringLiteral("data.dat"))));
    game.Kill();

    // The log lies in the home folder, so it can still be read after the launcher was killed.
    const QString log = game.SupportLog();
    const QString shown =
        QString::fromStdString(server.Address()).replace(QStringLiteral("://"), QStringLiteral("://player@"));
    EXPECT_TRUE(log.contains(QStringLiteral(" vendaria-launcher "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" GET ") + shown + QStringLiteral("files.xml: status 503, ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" box [Unable to download...] files.xml: HTTP 503")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(":e@"))) << log.toStdString();
}

TEST_F(LauncherEndToEnd, HashMismatchShowsItsBoxAndLeavesStartEnabled) {
    Release broken;
    // The seeds differ from the places in this release's list on purpose: 0 and 2 are the indexes
    // of these two files in kFiles.
    broken.AddFile(QStringLiteral("data/x.dat"), Content(5000, 0));
    broken.AddFile(QStringLiteral("readme.txt"), Content(300, 2));
    ASSERT_TRUE(broken.Build());
    // Swaps the archive after the build, so the manifest keeps the hash of the old content. The
    // new archive is valid bzip2, so unpacking succeeds and the hash check is what has to notice.
    ASSERT_TRUE(
        WriteBzip2(broken.Out(QStringLiteral("readme.txt.bz2")), QByteArray("not what the manifest says")));
    DevServer server(broken.Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    // Pressing Start doubles as the check that it was enabled: otherwise the hook would never
    // click and the wait for the exit would run out.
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
    // Removed after the build, so the manifest still lists the file and the launcher asks for it.
    ASSERT_TRUE(QFile::remove(missing.Out(QStringLiteral("data/gone.dat.bz2"))));
    DevServer server(missing.Out());
    ASSERT_TRUE(game.Stamp(server.BaseUrl()));
    game.Start(&bus);
    // Nobody presses Start or closes the window here; the launcher ends by itself after the box.
    EXPECT_EQ(game.WaitForExit(), 0) << game.Errors().toStdString();
    // The server's "Missing" reply ends the fetch with the box: the bare name and the case hint.
    const QString errors = game.Errors();
    // The box text is written escaped, on one line: the separator shows as two backslashes and the
    // line break as a backslash and an n. Just the last \n in this literal is a real line end.
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "[Unable to download...] data\\\\gone.dat\\nPath is case-sensitive - try to correct it.\n")))
        << errors.toStdString();
    // The support log has what the vanished box said, the request and the exit.
    const QString log = game.SupportLog();
    // The status is 200 although a file is missing, because the server reports that in the body of
    // its reply and not by an HTTP error.
    EXPECT_TRUE(log.contains(QStringLiteral(" POST ") + server.BaseUrl() +
                             QStringLiteral("download.php: status 200, ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(
        " box [Unable to download...] data\\\\gone.dat\\nPath is case-sensitive - try to correct it.\n")))
        << log.toStdString();
    // The exit is the last line, so nothing may be logged after it.
    EXPECT_TRUE(log.endsWith(QStringLiteral(" exit 0 (ended at once)\n"))) << log.toStdString();
}

// A server that cannot be reached: libcurl's own words are in the log, and each start adds one run.
TEST_F(LauncherEndToEnd, SupportLogKeepsCurlsErrorAndTheLastRuns) {
    ASSERT_TRUE(game.Stamp(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort())));
    for (int start = 0; start < 2; ++start) {
        game.Start(&bus);
        // The bus counts across both starts: 2 signals after the first run, 4 after the second.
        ASSERT_TRUE(game.WaitForRunEnd(bus, 2 * (start + 1))) << game.Errors().toStdString();
        game.Kill();
    }
    const QString log = game.SupportLog();
    EXPECT_EQ(log.count(QStringLiteral("== run ")), 2) << log.toStdString();
    // Status 0 means that no HTTP answer came, and 7 is libcurl's code for a failed connection.
    // The wording after it differs between libcurl versions, so either "connect", with a small or
    // capital c, or "refused" will do.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(" GET http://127\\.0\\.0\\.1:\\d+/files\\.xml: status 0, 0 bytes, "
                                          "[0-9.]+ s, error 7: [^\\n]*(onnect|refused)"))
            .match(log)
            .hasMatch())
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" box [Unable to download...] \n"))) << log.toStdString();
}

// A window manager's close (not the skin's Close) while the server sends nothing: the stop request ends
// the transfer, and the process ends within a second with exit code 0, having recorded nothing.
TEST_F(LauncherEndToEnd, CloseFromTheWindowManagerDuringAStallEndsTheProcess) {
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Once the socket listens, the kernel completes connections by itself, so the launcher can
    // connect and send its request before accept is called.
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
    // The trigger file does not exist yet, so the hook keeps polling until the test creates it
    // below.
    game.Start(&bus, false, trigger);
    pollfd waiting{listener, POLLIN, 0};
    // Waits at most a minute for the connection. Calling accept alone would block for ever if the
    // launcher never connected.
    ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the manifest request arrives";
    // The connection is held open without an answer until the launcher has ended: closing it
    // earlier would end the transfer as an error and not by the stop request.
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);

    // Creating the file is the signal and its content does not matter; the temporary QFile closes
    // it at once.
    QFile(trigger).open(QIODevice::WriteOnly);
    QElapsedTimer clock;
    clock.start();
    // The wait is longer than the allowed second, so a slow exit is reported with its real
    // duration rather than as a process still running.
    const int code = game.WaitForExit(10000);
    const qint64 elapsed = clock.elapsed();
    ::close(connection);
    ::close(listener);
    EXPECT_EQ(code, 0) << game.Errors().toStdString();
    EXPECT_LT(elapsed, 1000);
    // Stricter than the search for a bracket elsewhere: standard error has to be entirely empty.
    EXPECT_EQ(game.Errors(), QString()) << "no box for a transfer stopped on purpose";
    EXPECT_FALSE(QFileInfo::exists(game.Path(QStringLiteral("data.dat"))));
}

} // namespace
