// Whole update runs whose manifest names a launcher: the loopback server, real files, real bzip2 and MD5,
// and the script run by /bin/sh against a stand-in for the old launcher's process.
#include "engine/DownloaderThread.h"
#include "engine/SelfUpdate.h"
#include "platform/Files.h"
#include "tests/engine/ManifestXml.h"
#include "tests/engine/RunRecorder.h"
#include "tests/engine/SinkFixture.h"
#include "tests/engine/TestData.h"
#include "tests/engine/TestServer.h"
#include "tests/selfupdate/StandIn.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const std::string kOld = "#!/bin/sh\necho old launcher\n";

// Size and hash are those of the unpacked content, not of the .bz2 that is served. Only the
// ampersand is escaped, which is enough for the names used here; a quote or an angle bracket in a
// path would break the XML.
std::string SelfLine(const QString& path, const std::string& content) {
    QString escaped = path;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    return "<self path=\"" + escaped.toStdString() + "\" size=\"" + std::to_string(content.size()) +
           "\" hash=\"" + Md5Hex(content) + "\" />\n";
}

// googletest builds a new fixture for each test, so the server, the folder, the process and the
// counters start fresh. The callback given to the run refers to these members, so they have to
// outlive it.
class SelfUpdateRun : public testing::Test {
protected:
    // Every test starts with kOld on disk; whether the manifest describes these same bytes decides
    // if an update is due.
    void SetUp() override { WriteWholeFile(Exe().toStdString(), kOld); }

    // The launcher's stand-in lies in the game folder under the test program's own name, so the sink's
    // rule for the running executable applies to it.
    QString Exe() const { return folder.Path() + exeName; }

    // A release of one game file whose self entry describes `described`; the server holds `served`.
    void Publish(const QString& selfPath, const std::string& described, const std::string& served) {
        // The one game file shows how far a run came: it is there after a run that passed the
        // self-update and absent after one that stopped at it.
        records = {Record(QStringLiteral("data\\a.txt"), "game data", Stamp(45000.0))};
        server.Put("data/a.txt.bz2", Bzip2("game data"));
        // The manifest keeps its backslashes while the server's names use slashes: bin\Patcher is
        // put at bin/Patcher.bz2.
        QString slashed = selfPath;
        slashed.replace(u'\\', u'/');
        server.Put(slashed.toStdString() + ".bz2", Bzip2(served));
        // The self entry is built from `described`, so a test forges a bad download by passing
        // other bytes as `served`.
        server.Put("files.xml", ManifestXml(records, SelfLine(selfPath, described)));
    }

    // Performs one run to its end and keeps the timestamp from its outcome, so a further run in
    // the same test would start from that one.
    void Run() {
        DownloadSettings settings = host.Settings(server.Address(), QStringLiteral("game.exe"));
        settings.launcherFolder = folder.Path();
        settings.storedTimestamp = stored;
        // Stands in for the real program: the image names the fixture's file and process, and the
        // request to end the application only counts.
        settings.selfImage = [this] {
            return SelfImage{Exe(), folder.Path(), exeName, old.Pid(), 0, [this] { ++endRequests; }};
        };
        TDownloaderThread driver(settings, host);
        RunToEnd(driver);
        stored = driver.Outcome().storedTimestamp;
    }

    // Keeps the targets as they were sent, with their percent escapes, so the tests also check how
    // a name is encoded.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& r : server.Requests())
            targets.push_back(r.method + " " + r.target);
        return targets;
    }

    bool Exists(const QString& name) const { return QFileInfo::exists(folder.Path() + name); }

    // The script's work, seen from outside once it is done.
    void ExpectReplaced(const QString& started) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(WaitForFile(folder.Path() + QStringLiteral("started")));
        // The script removes itself after it has started the launcher, so "started" can exist
        // before update.sh is gone. This polls for about 2 seconds at most.
        for (int i = 0; i < 200 && Exists(QStringLiteral("update.sh")); ++i)
            QThread::msleep(10);
        EXPECT_FALSE(Exists(QStringLiteral("update.sh")));
        EXPECT_TRUE(old.Ended());
        // The parameter names the new launcher's own file, the literal "started" the file that
        // launcher writes when it runs.
        EXPECT_EQ(ReadWholeFile(folder.File(started.toStdString())), kNewLauncher);
        EXPECT_TRUE(IsExecutable(folder.Path() + started));
        EXPECT_EQ(ReadWholeFile(folder.File("started")),
                  QDir(folder.Path()).canonicalPath().toStdString() + "\n");
        EXPECT_EQ(endRequests, 1);
        // The run ended there: no game file, the buttons stay disabled while the application ends.
        EXPECT_FALSE(Exists(QStringLiteral("data/a.txt")));
        // The self-update step was reached but the normal end was not, so the status stays at
        // Downloading.
        EXPECT_TRUE(host.Reached(RunStep::SelfUpdate));
        EXPECT_FALSE(host.Reached(RunStep::Ended));
        EXPECT_EQ(host.LastStatus(), RunStatus::Downloading);
    }

    // A failed self-update: reported, nothing started, the old launcher untouched, the run over.
    void ExpectNothingStarted(const QString& selfPath) {
        EXPECT_FALSE(Exists(QStringLiteral("update.sh")));
        EXPECT_FALSE(Exists(exeName + QStringLiteral(".new")));
        EXPECT_EQ(ReadWholeFile(Exe().toStdString()), kOld);
        // Still running, so neither the run nor a script has signalled the old process.
        EXPECT_TRUE(old.Running());
        EXPECT_EQ(endRequests, 0);
        const auto shown = boxes.Boxes();
        // back() on an empty list is undefined, so the helper stops here when no box was shown.
        ASSERT_FALSE(shown.empty());
        // Looks at the last box because a wrong digest shows one of its own before it.
        EXPECT_EQ(shown.back().caption, QStringLiteral("Unable to download..."));
        EXPECT_EQ(shown.back().text, selfPath);
        EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
        EXPECT_EQ(host.StatusLine(), ShippedText(3));
        EXPECT_TRUE(host.Reached(RunStep::Ended));
        EXPECT_FALSE(Exists(QStringLiteral("data/a.txt")));
        // A launcher started by mistake would need a moment to write its file, so its absence is
        // checked after a short wait.
        QThread::msleep(100);
        EXPECT_FALSE(Exists(QStringLiteral("started")));
    }

    TestServer server;
    GameFolder folder;
    RunRecorder host;
    BoxRecorder boxes;
    OldProcess old;
    std::uint64_t stored = 0;
    std::vector<File> records;
    // Atomic because the callback that counts may be called from the run's thread while the test
    // reads it from its own.
    std::atomic<int> endRequests{0};
    const QString exeName = platform::ExecutableName();
};

TEST_F(SelfUpdateRun, CurrentLauncherIsKeptAndTheRunGoesOn) {
    Publish(exeName, kOld, kOld);
    Run();
    // The game file comes through the POST, so a fetched launcher would show as a further GET in
    // this list.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml", "POST /download.php"}));
    EXPECT_EQ(ReadWholeFile(folder.File("data/a.txt")), "game data");
    EXPECT_FALSE(Exists(QStringLiteral("update.sh")));
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(endRequests, 0);
    EXPECT_TRUE(old.Running());
}

TEST_F(SelfUpdateRun, UnreadableLauncherIsNotReplaced) {
    // Nothing to compare with: fetching anyway could repeat at every start.
    Publish(exeName, kNewLauncher, kNewLauncher);
    // Removed only after SetUp wrote it, so the run finds no launcher whose bytes it could compare
    // with the entry.
    QFile::remove(Exe());
    Run();
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml", "POST /download.php"}));
    EXPECT_EQ(ReadWholeFile(folder.File("data/a.txt")), "game data");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Exe());
    EXPECT_EQ(boxes.Boxes()[0].caption, QStringLiteral("2"));
    EXPECT_FALSE(Exists(QStringLiteral("update.sh")));
    EXPECT_EQ(endRequests, 0);
}

TEST_F(SelfUpdateRun, NewVersionWaitsBesideAndTakesThePlace) {
    Publish(exeName, kNewLauncher, kNewLauncher);
    Run();
    // No POST follows: the run ends with the launcher's download and leaves the game files to the
    // new launcher.
    EXPECT_EQ(Targets(),
              (std::vector<std::string>{"GET /files.xml", "GET /" + exeName.toStdString() + ".bz2"}));
    EXPECT_EQ(server.Connections(), 1u) << "the self-update goes through the run's pool";
    EXPECT_TRUE(boxes.Boxes().empty());
    ExpectReplaced(exeName);
    EXPECT_FALSE(Exists(exeName + QStringLiteral(".new")));
}

// A new launcher whose reply is cut comes whole from a second request over the run's pool.
TEST_F(SelfUpdateRun, CutReplyIsAskedAgain) {
    // The padding starts with # so that the shell reads it as a comment; it makes the unpacked
    // file large without adding commands.
    const std::string served = kNewLauncher + std::string(200000, '#') + "\n";
    Publish(exeName, served, served);
    int asked = 0;
    server.SetHook([&](const TestServer::Request& request) -> std::optional<TestServer::Reply> {
        // The manifest returns before asked is counted, so the first launcher request sees 0 and
        // is cut, and the second sees 1 and gets the server's normal reply.
        if (request.path == "files.xml" || asked++ > 0)
            return std::nullopt;
        TestServer::Reply reply = TestServer::MakeReply(200, Bzip2(served));
        reply.cutAfter = reply.body.size() / 2;
        return reply;
    });
    Run();
    const std::string self = "GET /" + exeName.toStdString() + ".bz2";
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml", self, self}));
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_TRUE(WaitForFile(folder.Path() + QStringLiteral("started")));
    // Compared with the padded bytes, which is why ExpectReplaced, which expects kNewLauncher, is
    // not used here.
    EXPECT_EQ(ReadWholeFile(Exe().toStdString()), served);
    EXPECT_EQ(endRequests, 1);
}

// One launcher name in the three forms it passes through: bin\Patcher in the manifest,
// /bin%2FPatcher.bz2 in the request and bin/Patcher in the game folder.
struct OtherName {
    QString path;     // in the manifest
    std::string sent; // the request's target
    QString onDisk;
};

void PrintTo(const OtherName& name, std::ostream* os) {
    *os << name.sent;
}

// Joins the fixture with the parameter interface, so the test has both Publish and Run and a name
// from GetParam.
class SelfUpdateElsewhere : public SelfUpdateRun, public testing::WithParamInterface<OtherName> {};

TEST_P(SelfUpdateElsewhere, OldOneIsRemovedAndTheNewNameStarted) {
    const OtherName& c = GetParam();
    // Made for the name that lies in bin; the other names do not use it.
    QDir(folder.Path()).mkpath(QStringLiteral("bin"));
    Publish(c.path, kNewLauncher, kNewLauncher);
    Run();
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml", "GET " + c.sent}));
    EXPECT_TRUE(boxes.Boxes().empty());
    ExpectReplaced(c.onDisk);
    // The manifest's name differs from the running program's, so no rename covers the old file and
    // the script has to remove it.
    EXPECT_FALSE(Exists(exeName));
    EXPECT_FALSE(Exists(c.onDisk + QStringLiteral(".new")));
}

// The names cover a plain one, a sub-folder and characters with a meaning in URLs: the space, the
// plus, the ampersand and also the slash travel as percent escapes.
INSTANTIATE_TEST_SUITE_P(
    Names, SelfUpdateElsewhere,
    testing::Values(OtherName{QStringLiteral("Patcher"), "/Patcher.bz2", QStringLiteral("Patcher")},
                    OtherName{QStringLiteral("bin\\Patcher"), "/bin%2FPatcher.bz2",
                              QStringLiteral("bin/Patcher")},
                    OtherName{QStringLiteral("new launcher+1&2"), "/new%20launcher%2B1%262.bz2",
                              QStringLiteral("new launcher+1&2")}));

TEST_F(SelfUpdateRun, WrongDigestOnTheServerRunsNothing) {
    // The entry describes the real launcher while the server sends another script, which would
    // leave MARKER behind if it ever ran.
    Publish(exeName, kNewLauncher, "#!/bin/sh\ntouch MARKER\n");
    Run();
    ExpectNothingStarted(exeName);
    const auto shown = boxes.Boxes();
    // Two boxes: the digest's own message first, then the failed download that
    // ExpectNothingStarted looks for.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Hashes mismatch!"));
    EXPECT_FALSE(Exists(QStringLiteral("MARKER")));
}

TEST_F(SelfUpdateRun, WrongDigestUnderAnotherNameLeavesNoRunnableFile) {
    Publish(QStringLiteral("Patcher"), kNewLauncher, "#!/bin/sh\ntouch MARKER\n");
    Run();
    ExpectNothingStarted(QStringLiteral("Patcher"));
    // Under another name no old file is in the way, so a rejected download could be left at its
    // final name; it must not be.
    EXPECT_FALSE(Exists(QStringLiteral("Patcher")));
}

// A stream that decodes past the size the self entry declares (a bzip2 bomb) fails the download there.
TEST_F(SelfUpdateRun, BombIsCutAtTheDeclaredSizeAndNothingStarted) {
    // The five million equal bytes pack into a tiny stream, while the entry still declares the
    // size of kNewLauncher alone.
    Publish(exeName, kNewLauncher, kNewLauncher + std::string(5000000, '#'));
    Run();
    ExpectNothingStarted(exeName);
    // One box and not two: the download fails on its size before any digest is compared.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(SelfUpdateRun, ErrorPageIsReportedAndNothingStarted) {
    Publish(exeName, kNewLauncher, kNewLauncher);
    server.Remove(exeName.toStdString() + ".bz2"); // the server answers its 404 page
    Run();
    ExpectNothingStarted(exeName);
}

// Status 200 with no bytes is a success for the transfer, so the failure has to come from the
// missing content. The hook lets the manifest through as usual.
TEST_F(SelfUpdateRun, EmptySuccessfulReplyIsNoNewLauncher) {
    Publish(exeName, kNewLauncher, kNewLauncher);
    server.SetHook([](const TestServer::Request& request) -> std::optional<TestServer::Reply> {
        if (request.path == "files.xml")
            return std::nullopt;
        return TestServer::MakeReply(200, "");
    });
    Run();
    ExpectNothingStarted(exeName);
}

} // namespace
