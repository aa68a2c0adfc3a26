/*
 * Runs complete updates of the downloader thread against a loopback server and a temporary game
 * folder, then compares what was requested, what lies on the disk, which events and boxes were
 * recorded, and how the run ended. The base fixture publishes a manifest with bzip2 streams,
 * starts a run, and hands the timestamp from its outcome to the next one. One derived fixture
 * drives a table of arrange and expect steps for altered bytes, links and resume points; another
 * repeats short runs over HTTPS with its own authority. Tests open game files by relative path, so
 * they depend on the working directory being the game folder.
 */
#include "engine/RunHost.h"
#include "engine/bz2/Fetch.h"
#include "engine/transfer/Transfer.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "platform/ResourceBundle.h"
#include "platform/Resources.h"
#include "platform/SupportLog.h"
#include "platform/UiThread.h"
#include "tests/engine/ManifestXml.h"
#include "tests/engine/SinkFixture.h"
#include "tests/engine/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// One file of a release: the path as the manifest spells it, with backslashes, the plain content
// before compression, and a timestamp that Stamp turns into the integer kept in data.dat.
struct GameFile {
    QString path;
    std::string content;
    double timestamp;
};

// A release on the loopback server and a game folder to bring up to date.
class Driver : public testing::Test {
protected:
    // Replaces the manifest as a whole, so a second call describes a release of just the files
    // given then. Streams put by an earlier call stay on the server. The record is made from the
    // plain content and the stream is stored separately, which lets a test swap the stream
    // afterwards and leave the declared digest as it was.
    void Publish(const std::vector<GameFile>& files, const std::string& selfLine = {}) {
        records.clear();
        for (const GameFile& f : files) {
            records.push_back(Record(f.path, f.content, Stamp(f.timestamp)));
            server.Put(f.path.toStdString() + ".bz2", Bzip2(f.content));
        }
        server.Put("files.xml", ManifestXml(records, selfLine));
    }

    // Builds the thread without starting it. The fixture's stored, waitForFolder and limits are
    // copied into the settings here, so a test has to change them before this call.
    std::unique_ptr<TDownloaderThread> MakeDriver(bool fullCheck = false, const std::string& address = {}) {
        DownloadSettings settings = host.Settings(address.empty() ? server.Address() : address,
                                                  QStringLiteral("game.exe"), fullCheck);
        settings.launcherFolder = folder.Path();
        settings.storedTimestamp = stored;
        settings.waitForFolder = waitForFolder;
        settings.limits = limits;
        return std::make_unique<TDownloaderThread>(settings, host);
    }

    // Runs to the end and keeps the resulting timestamp, so that calling it twice acts like two
    // launcher starts in a row. Tests that use MakeDriver directly leave stored as it was.
    void Run(bool fullCheck = false, const std::string& address = {}) {
        auto driver = MakeDriver(fullCheck, address);
        RunToEnd(*driver);
        stored = driver->Outcome().storedTimestamp;
    }

    // Requests in the order the server logged them, as "METHOD target" with the target still
    // percent-encoded. Comparing the whole list also catches a request too many.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& r : server.Requests())
            targets.push_back(r.method + " " + r.target);
        return targets;
    }

    std::uint64_t StateFileValue() const {
        const std::string bytes = ReadWholeFile(folder.File("data.dat"));
        EXPECT_EQ(bytes.size(), 8u);
        std::uint64_t value = 0;
        // A size mismatch above is recorded but does not stop the function, so the copy is limited
        // to the bytes that exist; the rest of value stays 0. The bytes are taken in the machine's
        // own order.
        std::memcpy(&value, bytes.data(), std::min<std::size_t>(8, bytes.size()));
        return value;
    }

    // The run began and went through its end step (bars full, lines gone, buttons back: the window's
    // presenter shows that), and its outcome came once, after every event.
    void ExpectEndOfRun() {
        // An assertion that returns at once, because front() and back() on an empty list are
        // undefined.
        ASSERT_FALSE(host.steps.empty());
        EXPECT_EQ(host.steps.front().step, RunStep::Started);
        EXPECT_EQ(host.steps.back().step, RunStep::Ended);
        EXPECT_EQ(host.outcomes.size(), 1u);
    }

    // Declared first and therefore destroyed last, after the folder and the recorders.
    TestServer server;
    GameFolder folder;
    RunRecorder host;
    BoxRecorder boxes;
    // What the launcher remembers between starts; 0 stands for a player without a finished update.
    std::uint64_t stored = 0;
    bool waitForFolder = false;
    TransferLimits limits;
    // The entries of the manifest published last.
    std::vector<File> records;
};

// The newest timestamp belongs to the middle entry, so a run that kept the first or the last one
// instead of the greatest would be noticed.
const std::vector<GameFile> kRelease = {
    {QStringLiteral("data\\maps\\one.map"), NoiseBytes(70000, 7), 45000.25},
    {QStringLiteral("data\\two.txt"), std::string(200000, 't'), 45100.5},
    {QStringLiteral("readme.txt"), "read me", 44000.0},
};

// Three small files must arrive through one batch request after the manifest, not through a
// request for each file.
TEST_F(Driver, FreshFolderIsBroughtUpToDate) {
    Publish(kRelease);
    Run();
    EXPECT_EQ(ReadWholeFile("data/maps/one.map"), kRelease[0].content);
    EXPECT_EQ(ReadWholeFile("data/two.txt"), kRelease[1].content);
    EXPECT_EQ(ReadWholeFile("readme.txt"), "read me");
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml", "POST /download.php"}));
    // The newest fetched timestamp is kept, as 8 bytes, beside the client.
    EXPECT_EQ(StateFileValue(), Stamp(45100.5));
    EXPECT_EQ(stored, Stamp(45100.5));
    EXPECT_EQ(host.LastStatus(), RunStatus::Complete);
    EXPECT_EQ(host.StatusLine(), ShippedText(6));
    EXPECT_TRUE(host.Said(RunStatus::DownloadingList));
    EXPECT_TRUE(host.Said(RunStatus::Checking));
    ExpectEndOfRun();
    // The check ends at 3 for three released files, while the fetch total counts uncompressed
    // bytes: 70000 + 200000 + 7 = 270007.
    EXPECT_EQ(host.LastProgress(RunProgress::Phase::Check).runBytes, 3);
    EXPECT_EQ(host.LastProgress(RunProgress::Phase::Fetch).runTotal, 270007);
}

// The window's thread is busy (a long repaint, a slow compositor): the run goes on without waiting for it,
// and the window catches up with the final state afterwards.
TEST_F(Driver, BusyWindowDoesNotDelayTheTransfer) {
    // The extra 10 MB make the transfer long enough to overlap the busy time, and its timestamp of
    // 45200 becomes the newest, which data.dat must show later.
    std::vector<GameFile> release = kRelease;
    release.push_back({QStringLiteral("big.bin"), NoiseBytes(10 * 1000 * 1000, 3), 45200.0});
    Publish(release);
    auto driver = MakeDriver();
    driver->start();
    // Busy for 2 s, then still serving nothing until the run ends: a run that waited for the window even
    // once would never end here (the cap only keeps a broken run from hanging the test).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Sleeps without handling events on purpose: processing them here would serve the very calls
    // that are meant to stay unanswered.
    while (!driver->isFinished() && std::chrono::steady_clock::now() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(driver->isFinished());
    EXPECT_TRUE(host.steps.empty()); // nothing reached the front end yet
    // The thread has ended by now, so this delivers what it queued for the window's thread. The
    // checks on steps and status below depend on it.
    platform::WaitServingUiCalls([&] { return driver->isFinished(); });
    driver->wait();
    EXPECT_EQ(ReadWholeFile("big.bin"), release.back().content);
    EXPECT_EQ(StateFileValue(), Stamp(45200.0));
    EXPECT_EQ(host.LastStatus(), RunStatus::Complete);
    ExpectEndOfRun();
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Another update holds the game folder: a run that waits for it says so and asks the server nothing, runs
// once the folder is free, and a stop request ends the wait.
TEST_F(Driver, WaitsWhileAnotherUpdateHoldsTheFolder) {
    Publish(kRelease);
    // Serves the run's calls until done() holds or 30 s went by.
    auto serveUntil = [](const std::function<bool()>& done) {
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        platform::WaitServingUiCalls([&] { return done() || std::chrono::steady_clock::now() > cap; });
        return done();
    };
    // Held through a pointer so that reset() can release it in the middle of the test. The lock
    // has to keep out a run in the same process too, since the test and the driver share one.
    auto other = std::make_unique<platform::FolderLock>(platform::FolderLock::Try(folder.Path()));
    ASSERT_EQ(other->GetState(), platform::FolderLock::State::Held);
    const QString waiting = ShippedText(StatusTextNumber(RunStatus::FolderBusy));
    // An empty text would equal a status line that has not been set yet, and the waits below would
    // pass at once.
    ASSERT_FALSE(waiting.isEmpty());

    // Has to come before MakeDriver, which copies it into the settings.
    waitForFolder = true;
    auto driver = MakeDriver();
    driver->start();
    ASSERT_TRUE(serveUntil([&] { return host.StatusLine() == waiting; }));
    // Gives a run that reports waiting but carries on anyway the time to send a request or finish,
    // which the next two checks would then show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(driver->isFinished());
    EXPECT_TRUE(server.Requests().empty());
    other.reset();
    ASSERT_TRUE(serveUntil([&] { return driver->isFinished(); }));
    driver->wait();
    EXPECT_EQ(driver->Outcome().end, RunEnd::Updated);
    EXPECT_EQ(ReadWholeFile("readme.txt"), "read me");

    // The first driver object still exists here, so this succeeds only if the lock is given up
    // when the run ends and not when the object is destroyed.
    other = std::make_unique<platform::FolderLock>(platform::FolderLock::Try(folder.Path()));
    ASSERT_EQ(other->GetState(), platform::FolderLock::State::Held) << "the run let go of the folder";
    // The first run's requests stay in the log, so the stopped run is judged by the count not
    // growing.
    const std::size_t requests = server.Requests().size();
    auto stopped = MakeDriver(true);
    stopped->start();
    ASSERT_TRUE(serveUntil([&] { return host.StatusLine() == waiting; }));
    stopped->requestInterruption();
    ASSERT_TRUE(serveUntil([&] { return stopped->isFinished(); }));
    stopped->wait();
    EXPECT_EQ(stopped->Outcome().end, RunEnd::Stopped);
    EXPECT_EQ(server.Requests().size(), requests);
}

// The first run leaves stored at the newest timestamp, and the second starts from it with the same
// release, so the manifest is the one thing left to ask for.
TEST_F(Driver, NextStartFetchesNothing) {
    Publish(kRelease);
    Run();
    // The write time shows a rewrite with the same eight bytes, which comparing the value would
    // miss.
    const auto written = fs::last_write_time(folder.File("data.dat"));
    server.ClearRequests();
    // The end-of-run check wants exactly one outcome, so the first run's events have to go.
    host.Clear();
    Run();
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml"}));
    EXPECT_EQ(host.LastStatus(), RunStatus::UpToDate);
    EXPECT_EQ(host.StatusLine(), ShippedText(7));
    EXPECT_EQ(fs::last_write_time(folder.File("data.dat")), written);
    ExpectEndOfRun();
}

// A player whose folder is already complete gets data.dat after one full check, and quick starts after.
TEST_F(Driver, CompleteFolderWithoutStateFileGetsItAfterOneFullCheck) {
    Publish(kRelease);
    QDir().mkpath(QStringLiteral("data/maps"));
    WriteWholeFile("data/maps/one.map", kRelease[0].content);
    WriteWholeFile("data/two.txt", kRelease[1].content);
    WriteWholeFile("readme.txt", "read me");
    // Nothing is stored yet, so the files on disk are compared with the manifest. They match, and
    // the newest timestamp is written although no file was fetched.
    Run();
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml"}));
    EXPECT_EQ(host.LastStatus(), RunStatus::UpToDate);
    EXPECT_EQ(StateFileValue(), Stamp(45100.5));
}

// The three files are missing and get fetched, but data.dat is written only for a timestamp above
// the stored one. With both at 45100.5 there is nothing to advance, so the file is not even
// created.
TEST_F(Driver, EqualTimestampLeavesTheStateFileAlone) {
    Publish(kRelease);
    stored = Stamp(45100.5);
    Run(); // quick check: every file is missing, the newest equals the stored value
    EXPECT_EQ(ReadWholeFile("readme.txt"), "read me");
    EXPECT_FALSE(fs::exists(folder.File("data.dat")));
    EXPECT_EQ(stored, Stamp(45100.5));
}

TEST_F(Driver, FullCheckFetchesNewerFilesAndAdvancesTheStateFile) {
    Publish(kRelease);
    Run();
    // The new manifest lists readme.txt alone, at 46000 against a stored 45100.5, and the full
    // check has to find it although an older copy exists.
    Publish({{QStringLiteral("readme.txt"), "new text", 46000.0}});
    Run(true);
    EXPECT_EQ(ReadWholeFile("readme.txt"), "new text");
    EXPECT_EQ(StateFileValue(), Stamp(46000.0));
}

TEST_F(Driver, UnreachableServer) {
    // Nothing normally listens on port 1, so the connection is refused quickly. Without an HTTP
    // status the box carries just its caption and no text, unlike the error pages in the next
    // test.
    Run(false, "http://127.0.0.1:1/");
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QString());
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
    EXPECT_EQ(host.StatusLine(), ShippedText(3));
    ExpectEndOfRun();
}

// An error page is a failed transfer, however well-formed: never parsed, never taken for a release. A
// server error is asked again under the retry policy first.
TEST_F(Driver, ManifestAnsweredWithAnErrorStatusIsAFailedTransfer) {
    struct Case {
        int status;
        std::string body;
        std::string contentType;
        std::size_t asked;
    };
    // The first request plus the configured retries, read from the policy so that the expected
    // count follows a change of its default.
    const std::size_t retried = 1 + static_cast<std::size_t>(RetryPolicy().retries);
    // The 503 body is a well-formed empty release and the 206 body a valid manifest naming
    // readme.txt, so the status alone must make the run refuse them. The 404 and the 206 are final
    // and asked once; the two server errors are repeated.
    const Case cases[] = {
        {503, "<?xml version=\"1.0\"?>\n<files>\n</files>\n", "application/xml", retried},
        {500, "<html><body><h1>Internal Server Error</h1></body></html>", "text/html", retried},
        {404, "<files></files>", "text/xml", 1},
        {206, ManifestXml({Record(QStringLiteral("readme.txt"), "read me", Stamp(1.0))}), "text/xml", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // One fixture serves the whole table, so boxes, events and requests of the previous status
        // are dropped before the counts below are taken.
        boxes.Clear();
        host.Clear();
        server.ClearRequests();
        server.SetHook([&c](const TestServer::Request&) -> std::optional<TestServer::Reply> {
            return TestServer::MakeReply(c.status, c.body, c.contentType);
        });
        Run();
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
        EXPECT_EQ(shown[0].text, QStringLiteral("files.xml: HTTP %1").arg(c.status));
        EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
        EXPECT_EQ(Targets(), std::vector<std::string>(c.asked, "GET /files.xml"));
        EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
        EXPECT_FALSE(fs::exists(folder.File("data.dat")));
        EXPECT_FALSE(fs::exists(folder.File("readme.txt")));
        ExpectEndOfRun();
    }
}

// The support log tells a server's owner which files a batch asked for: how many, and the first names.
TEST_F(Driver, SupportLogNamesTheFilesOfEachBatch) {
    QTemporaryDir state;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // Keeps the log out of the real state folder. It is set before the log is opened and put back
    // after PathFor, so that writing and reading look in the same place.
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    std::vector<GameFile> release = kRelease;
    // One file more than the line names, so both the "3 of 4" count and the trailing dots can be
    // checked.
    release.push_back({QStringLiteral("zz.txt"), "last", 44000.0});
    Publish(release);
    ASSERT_TRUE(platform::SupportLog::Open(folder.Path()));
    Run();
    platform::SupportLog::Close();
    QFile file(platform::SupportLog::PathFor(folder.Path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    qputenv("XDG_STATE_HOME", saved);
    const qsizetype post = log.indexOf(QStringLiteral(" POST "));
    ASSERT_GE(post, 0) << log.toStdString();
    // From the first " POST " up to the end of that line. The duration before " s," differs from
    // run to run, so just the end of the line is compared.
    const QString line = log.mid(post, log.indexOf(u'\n', post) - post);
    EXPECT_TRUE(line.endsWith(
        QStringLiteral(" s, 3 of 4 files: data\\maps\\one.map, data\\two.txt, readme.txt, ...")))
        << line.toStdString();
}

// A file whose content does not match is fetched again next time: no data.dat, no "complete".
TEST_F(Driver, DigestMismatchIsAFailedFile) {
    Publish(kRelease);
    // Both texts are 7 bytes long, so a size check passes and the digest has to tell them apart.
    server.Put("readme.txt.bz2", Bzip2("read us")); // as long as declared, other content
    Run();
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Hashes mismatch!"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("readme.txt"));
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
    EXPECT_FALSE(fs::exists(folder.File("data.dat")));
    // With nothing stored, the next quick start looks at the files again and fetches the bad one
    // once more.
    EXPECT_EQ(stored, 0u);
    ExpectEndOfRun();
}

// Bytes that fail their check, links in the game folder, working files and resume points that cannot go
// on: what a careless or hostile server and an odd folder do, and what must then lie on the disk.
struct Untrusted {
    const char* label;
    // Both steps take the fixture as an argument because the table is built before a fixture
    // exists. Writing "class Hostile" here also declares the class, which is defined further down.
    std::function<void(class Hostile&)> arrange;
    std::function<void(class Hostile&)> expect;
};

// GoogleTest finds this by argument lookup and prints the label in messages; otherwise it would
// dump the bytes of the struct.
void PrintTo(const Untrusted& c, std::ostream* os) {
    *os << c.label;
}

// The old text has 10 bytes and the new one 11, so an installed old file already differs from its
// entry in size.
const std::string kOld = "old client";
const std::string kNew = "new client!";

// Gives the table's steps the tools to set up a release, stage files and judge the result. The
// server is made public again because the steps are lambdas outside the class and set hooks on it
// themselves.
class Hostile : public Driver, public testing::WithParamInterface<Untrusted> {
public:
    using Driver::server;
    // The release: keep.txt, and the case's files on top.
    void Release(std::vector<File> files) {
        // An intact file goes along with the files of each case, so the table also shows that one
        // bad file does not keep a good one from being installed. Only its stream is stored here;
        // the case has to offer the others.
        files.insert(files.begin(), Record(QStringLiteral("keep.txt"), "keep", Stamp(45000)));
        records = files;
        server.Put("keep.txt.bz2", Bzip2("keep"));
        server.Put("files.xml", ManifestXml(records));
    }
    static File Entry(const QString& path, const std::string& content, bool executable = false) {
        // Stamped 46000, above the 45000 of keep.txt, so this is the value ExpectComplete looks
        // for in data.dat.
        File f = Record(path, content, Stamp(46000));
        f.executable = executable;
        return f;
    }
    // Offered with its own content, under its path.
    void Offer(const QString& path, const std::string& content, int level = 9) {
        // Works on a copy, since replace() changes the string in place. The content need not match
        // the entry, which is how a case serves altered bytes. The level sets the bzip2 block size
        // in steps of 100 kB, so level 1 gives the smallest blocks.
        QString slashed = path;
        server.Put(slashed.replace(u'\\', u'/').toStdString() + ".bz2", Bzip2(content, level));
    }
    void Install(const std::string& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
        // A bare file name has an empty parent path, which is no folder to create, so "." takes
        // its place.
        fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
        WriteWholeFile(path, content);
        // Set explicitly because the mode of a newly written file depends on the process's umask.
        fs::permissions(path, mode);
    }
    // A first run that is cut in the middle of the large file, leaving a resume point.
    void CutRun() {
        // Level 1 splits the 10 MB into roughly a hundred blocks. Cutting at 6/10 of the stream
        // leaves many complete blocks behind the run and a good part still to fetch.
        Release({Entry(QStringLiteral("big.bin"), Large())});
        Offer(QStringLiteral("big.bin"), Large(), 1);
        server.SetHook([](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
            // The large file is requested on its own by GET, so the path identifies it; the
            // manifest and the batch still get their stored answers.
            if (r.path != "big.bin.bz2")
                return std::nullopt;
            TestServer::Reply reply = TestServer::MakeReply(200, Bzip2(Large(), 1));
            reply.cutAfter = reply.body.size() * 6 / 10;
            return reply;
        });
        RunOnce();
        // Later runs must see a server that behaves, unless the case sets a hook of its own. The
        // boxes are cleared too, because ExpectComplete allows none.
        server.SetHook({});
        server.ClearRequests();
        boxes.Clear();
        ASSERT_FALSE(fs::exists(folder.File("data.dat")));
    }
    // Noise in blocks of 100 kB: many points to continue from.
    static const std::string& Large() {
        // Generated once and shared, since several cases need the same 10 MB and both the entry
        // and the stream must be made from identical bytes.
        static const std::string content = NoiseBytes(10 * 1000 * 1000, 11);
        return content;
    }
    // Files below the folder whose names only the launcher's working files have.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        // The iterator does not descend into linked folders by default, so the target of a folder
        // link is not searched. Resume files do not match the names below either, which leaves
        // room for a released file that is named like one.
        for (const auto& e : fs::recursive_directory_iterator(folder.Path().toStdString())) {
            const std::string name = e.path().filename().string();
            if (name.find("vendaria-part") != std::string::npos || name.ends_with(".new"))
                found.push_back(name);
        }
        return found;
    }
    // Expects a single box for the bad file, no data.dat so that the next start tries again, and
    // the intact file of the same release in place.
    void ExpectMismatchOf(const QString& path) {
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QStringLiteral("Hashes mismatch!"));
        EXPECT_EQ(shown[0].caption, path);
        EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
        EXPECT_FALSE(fs::exists(folder.File("data.dat")));
        EXPECT_EQ(ReadWholeFile("keep.txt"), "keep");
    }
    void ExpectComplete() {
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text.toStdString();
        EXPECT_EQ(host.LastStatus(), RunStatus::Complete);
        EXPECT_EQ(StateFileValue(), Stamp(46000));
        EXPECT_EQ(ReadWholeFile("keep.txt"), "keep");
    }
    // A run with a full check.
    void RunOnce() {
        // Always a full check, and the outcome is not copied to stored. A run after CutRun
        // therefore starts with the same settings as the cut one.
        auto driver = MakeDriver(true);
        RunToEnd(*driver);
    }
    static fs::perms Mode(const std::string& path) {
        // Looks at the name itself and not at what a link points to, so a link left in place is
        // not mistaken for the file behind it.
        return fs::symlink_status(path).permissions() & fs::perms::mask;
    }

    // Holds link targets beyond the game folder, where a write through a link would show.
    QTemporaryDir outside;
};

// Each case arranges its folder and server, has one full-check run, and is judged by its own
// expectations. Afterwards no partial file may remain, whether the run succeeded or failed.
TEST_P(Hostile, OnlyCheckedBytesTakeAReleasedName) {
    GetParam().arrange(*this);
    RunOnce();
    GetParam().expect(*this);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Served bytes of the same size as the entry declares, but other ones.
std::string Changed(const std::string& content) {
    // Flips bits of the middle byte, so the size stays and the content is certain to differ: "new
    // client!" becomes "new c9ient!" at index 5. The content must not be empty. It is compressed
    // after the change, so the bzip2 stream itself is valid and its own checksums raise no
    // objection.
    std::string changed = content;
    changed[changed.size() / 2] ^= 0x55;
    return changed;
}

// Pairs of a setup and its expected result. Altered streams come first, by batch and by GET, each
// in a fresh folder and over an installed file; then links, names that resemble working files, and
// resume points that no longer fit.
const Untrusted kUntrusted[] = {
    {"changed_bz2_in_a_batch_in_a_fresh_folder",
     [](Hostile& t) {
         t.Release({Hostile::Entry(QStringLiteral("bin\\client"), kNew, true)});
         t.Offer(QStringLiteral("bin\\client"), Changed(kNew));
     },
     [](Hostile& t) {
         t.ExpectMismatchOf(QStringLiteral("bin\\client"));
         EXPECT_FALSE(fs::exists("bin/client"));
     }},
    {"changed_bz2_in_a_batch_over_an_installed_program",
     [](Hostile& t) {
         // The old program is executable before the run, so the case notices both lost content and
         // a lost mode.
         t.Install("bin/client", kOld, fs::perms(0755));
         t.Release({Hostile::Entry(QStringLiteral("bin\\client"), kNew, true)});
         t.Offer(QStringLiteral("bin\\client"), Changed(kNew));
     },
     [](Hostile& t) {
         t.ExpectMismatchOf(QStringLiteral("bin\\client"));
         EXPECT_EQ(ReadWholeFile("bin/client"), kOld);
         EXPECT_EQ(Hostile::Mode("bin/client"), fs::perms(0755));
     }},
    {"changed_bz2_by_GET_in_a_fresh_folder",
     [](Hostile& t) {
         t.Release({Hostile::Entry(QStringLiteral("big.bin"), Hostile::Large(), true)});
         // The changed byte sits at index 5,000,000, but the digest can judge the file only after
         // its last byte. By then 10 MB have been decoded, and none of it may remain under the
         // released name.
         t.Offer(QStringLiteral("big.bin"), Changed(Hostile::Large()), 1);
     },
     [](Hostile& t) {
         t.ExpectMismatchOf(QStringLiteral("big.bin"));
         EXPECT_FALSE(fs::exists("big.bin"));
     }},
    {"changed_bz2_by_GET_over_an_installed_file",
     [](Hostile& t) {
         t.Install("big.bin", kOld, fs::perms(0755));
         t.Release({Hostile::Entry(QStringLiteral("big.bin"), Hostile::Large(), true)});
         t.Offer(QStringLiteral("big.bin"), Changed(Hostile::Large()), 1);
     },
     [](Hostile& t) {
         t.ExpectMismatchOf(QStringLiteral("big.bin"));
         EXPECT_EQ(ReadWholeFile("big.bin"), kOld);
         EXPECT_EQ(Hostile::Mode("big.bin"), fs::perms(0755));
     }},
    {"file_link_at_a_released_path_is_replaced_not_written_through",
     [](Hostile& t) {
         const std::string target = t.outside.filePath(QStringLiteral("elsewhere.txt")).toStdString();
         // The target is not executable while the entry is, so writing through the link would show
         // in the target's content and a mode change through it in its permissions.
         t.Install(target, "not the game's", fs::perms(0644));
         fs::create_symlink(target, "readme.txt");
         t.Release({Hostile::Entry(QStringLiteral("readme.txt"), kNew, true)});
         t.Offer(QStringLiteral("readme.txt"), kNew);
     },
     [](Hostile& t) {
         t.ExpectComplete();
         const std::string target = t.outside.filePath(QStringLiteral("elsewhere.txt")).toStdString();
         EXPECT_EQ(ReadWholeFile(target), "not the game's");
         EXPECT_EQ(Hostile::Mode(target), fs::perms(0644));
         // symlink_status is needed here: status would follow a link and report a regular file in
         // either case.
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("readme.txt")));
         EXPECT_EQ(ReadWholeFile("readme.txt"), kNew);
         EXPECT_EQ(Hostile::Mode("readme.txt"), fs::perms(0755));
     }},
    {"file_link_with_the_released_content_is_replaced_too",
     [](Hostile& t) {
         const std::string target = t.outside.filePath(QStringLiteral("same.txt")).toStdString();
         // The target already has the released bytes, so a content check that follows the link
         // finds nothing to do. The link must still give way to a real file, and the target must
         // keep 0644 although the entry asks for an executable.
         t.Install(target, kNew, fs::perms(0644));
         fs::create_symlink(target, "readme.txt");
         t.Release({Hostile::Entry(QStringLiteral("readme.txt"), kNew, true)});
         t.Offer(QStringLiteral("readme.txt"), kNew);
     },
     [](Hostile& t) {
         t.ExpectComplete();
         EXPECT_EQ(Hostile::Mode(t.outside.filePath(QStringLiteral("same.txt")).toStdString()),
                   fs::perms(0644));
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("readme.txt")));
     }},
    {"folder_link_made_by_the_player_is_followed",
     [](Hostile& t) {
         // Unlike a link in place of a file, a linked folder on the way to a file stays, and the
         // release is written into the folder it points to.
         fs::create_symlink(t.outside.path().toStdString(), "data");
         t.Release({Hostile::Entry(QStringLiteral("data\\a.txt"), kNew)});
         t.Offer(QStringLiteral("data\\a.txt"), kNew);
     },
     [](Hostile& t) {
         t.ExpectComplete();
         EXPECT_TRUE(fs::is_symlink("data"));
         EXPECT_EQ(ReadWholeFile(t.outside.filePath(QStringLiteral("a.txt")).toStdString()), kNew);
     }},
    {"released_files_named_like_working_files_survive",
     [](Hostile& t) {
         // These two have the names a resume file might use, but they belong to the release and
         // already match it. That is why big.bin is the one stream offered below.
         t.Install("big.bin.resume", "mine");
         t.Install(".big.bin.vendaria-resume", "mine too");
         t.Release({Hostile::Entry(QStringLiteral("big.bin"), Hostile::Large()),
                    Hostile::Entry(QStringLiteral("big.bin.resume"), "mine"),
                    Hostile::Entry(QStringLiteral(".big.bin.vendaria-resume"), "mine too")});
         t.Offer(QStringLiteral("big.bin"), Hostile::Large(), 1);
     },
     [](Hostile& t) {
         t.ExpectComplete();
         // Compared inside EXPECT_TRUE so that a failure does not print two strings of 10 MB.
         EXPECT_TRUE(ReadWholeFile("big.bin") == Hostile::Large());
         EXPECT_EQ(ReadWholeFile("big.bin.resume"), "mine");
         EXPECT_EQ(ReadWholeFile(".big.bin.vendaria-resume"), "mine too");
     }},
    {"resume_point_beyond_the_stream_starts_over_in_the_same_run",
     [](Hostile& t) {
         t.CutRun();
         bool edited = false;
         // Searches by a part of the name, so the case does not depend on where the resume file is
         // kept.
         for (const auto& e : fs::recursive_directory_iterator(".")) {
             if (e.path().filename().string().find("resume") == std::string::npos)
                 continue;
             std::string text = ReadWholeFile(e.path().string());
             // Third line: stream, level, next block's bit, decoded, CRC.
             const std::size_t line = text.find('\n', text.find('\n') + 1) + 1;
             // Skips two spaces from the start of the third line to reach its third field. For a
             // line "A 1 5000 700 C" the position lands on "5000", and the replacement below
             // overwrites just that number.
             const std::size_t bit = text.find(' ', text.find(' ', line) + 1) + 1;
             // 800000000000 bits are 100 GB, far beyond a stream of about 10 MB, so the server has
             // nothing to send from there.
             text.replace(bit, text.find(' ', bit) - bit, "800000000000");
             WriteWholeFile(e.path().string(), text);
             edited = true;
         }
         // Without a resume file to edit, the next run would be an ordinary download and the case
         // would pass without testing anything.
         ASSERT_TRUE(edited);
     },
     [](Hostile& t) {
         t.ExpectComplete();
         EXPECT_TRUE(ReadWholeFile("big.bin") == Hostile::Large());
     }},
    {"server_answering_416_to_every_range_starts_over_in_the_same_run",
     [](Hostile& t) {
         t.CutRun();
         t.server.SetHook([](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
             // Requests without a Range header get the stored stream, so the run can complete only
             // by giving up the resume point and asking from the beginning.
             if (r.range.empty())
                 return std::nullopt;
             return TestServer::MakeReply(416, "");
         });
     },
     [](Hostile& t) {
         t.ExpectComplete();
         EXPECT_TRUE(ReadWholeFile("big.bin") == Hostile::Large());
     }},
    {"cut_large_file_shrunk_by_the_next_release",
     [](Hostile& t) {
         // The resume point describes 10 MB of noise, while the new entry of the same name has 9
         // bytes and now comes with the batch. Bytes kept from the cut run must not end up in the
         // result.
         t.CutRun();
         // Not the first file of the batch: it is opened where the stream before it ends.
         t.Release({Hostile::Entry(QStringLiteral("a.txt"), "a"),
                    Hostile::Entry(QStringLiteral("big.bin"), "small now")});
         t.Offer(QStringLiteral("a.txt"), "a");
         t.Offer(QStringLiteral("big.bin"), "small now");
     },
     [](Hostile& t) {
         t.ExpectComplete();
         EXPECT_EQ(ReadWholeFile("a.txt"), "a");
         EXPECT_TRUE(ReadWholeFile("big.bin") == "small now") << fs::file_size("big.bin") << " bytes";
     }},
};
// The labels become parts of the test names, so they have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Hostile, testing::ValuesIn(kUntrusted),
                         [](const testing::TestParamInfo<Untrusted>& param) { return param.param.label; });

TEST_F(Driver, ExceptionIsShownAndTheButtonsStayOff) {
    // "xyz" is not a usable hash, so reading the manifest throws. The run then ends as Unexpected
    // and skips the end step that ordinary failures still go through.
    Publish(kRelease, "<self path=\"launcher\" size=\"1\" hash=\"xyz\" />\n");
    Run();
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Invalid hash: "))) << shown[0].text.toStdString();
    EXPECT_EQ(shown[0].caption, platform::ExecutableName());
    // No end step: the window's buttons stay off.
    EXPECT_TRUE(host.Reached(RunStep::Started));
    EXPECT_FALSE(host.Reached(RunStep::Ended));
    ASSERT_EQ(host.outcomes.size(), 1u);
    EXPECT_EQ(host.outcomes[0].notice.kind, RunNotice::Kind::Unexpected);
}

// The run tells why and ends as one the front end must not go on from; the window then ends the program.
TEST_F(Driver, AddressWithoutTrailingSlashIsUnusable) {
    // Drops just the final "/". The address is refused before the run starts, hence no steps and
    // no requests, and ExpectEndOfRun would not fit here.
    Run(false, server.Address().substr(0, server.Address().size() - 1));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Address is not ending with \"/\"! (Did you use Kitmaker?)"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
    ASSERT_EQ(host.outcomes.size(), 1u);
    EXPECT_EQ(host.outcomes[0].end, RunEnd::Unusable);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(host.steps.empty());
}

TEST_F(Driver, FailedFetchEndsAsSuch) {
    Publish(kRelease);
    // The manifest still lists the file, so the batch reply ends with "Missing" and its name in
    // place of the stream.
    server.Remove("readme.txt.bz2");
    Run();
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("readme"))) << shown[0].text.toStdString();
    EXPECT_EQ(shown[0].caption, kUnableToDownload);
    ASSERT_EQ(host.outcomes.size(), 1u);
    EXPECT_EQ(host.outcomes[0].end, RunEnd::FetchFailed);
    EXPECT_EQ(host.outcomes[0].notice.kind, RunNotice::Kind::TransferFailed);
    EXPECT_FALSE(fs::exists(folder.File("data.dat")));
}

// Closing the window mid-run: the driver is told to stop and waited for while its calls to the window
// are still served; the run ends without fetching.
TEST_F(Driver, StopDuringTheRunEndsItWithoutFetching) {
    Publish(kRelease);
    // Delays the manifest by 300 ms so that the stop request arrives while the run is still
    // waiting for it.
    server.SetHook([](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (r.path == "files.xml")
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::nullopt;
    });
    auto driver = MakeDriver();
    driver->start();
    // Keeps handling events while waiting, as the window's thread would, until the manifest
    // request has reached the server.
    while (Targets().empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    driver.reset(); // as the window's destruction does
    // Delivers calls that were still queued when the driver went; the end step and the outcome are
    // checked below.
    QCoreApplication::processEvents();
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /files.xml"}));
    EXPECT_FALSE(fs::exists("readme.txt"));
    ExpectEndOfRun();
}

// A server that accepts the manifest request and never answers: the request fails at the silence limit
// (shortened here) like any failed manifest request.
TEST_F(Driver, StalledManifestFailsAtTheLimit) {
    Publish(kRelease);
    server.SetHook([this](const TestServer::Request&) -> std::optional<TestServer::Reply> {
        // Blocks the server's handler until the server itself ends, so the client sees an open
        // connection without an answer.
        server.Hold();
        return std::nullopt;
    });
    // Set before MakeDriver copies the limits.
    limits.silence = std::chrono::milliseconds(300);
    auto driver = MakeDriver();
    const auto started = std::chrono::steady_clock::now();
    RunToEnd(*driver);
    // A wide bound: it leaves room for repeated attempts at 300 ms each and still fails if the
    // shortened limit is ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QString());
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
    ExpectEndOfRun();
}

// Closing the window while the server sends nothing: the stop request ends the request at once, with the
// full limits, and no box asks the closing launcher anything.
TEST_F(Driver, StopDuringAStalledRequestEndsTheRunAtOnce) {
    Publish(kRelease);
    // Atomic because the server's thread sets it while this thread polls it. Once true, the
    // request has arrived and is being held.
    std::atomic<bool> asked = false;
    server.SetHook([&](const TestServer::Request&) -> std::optional<TestServer::Reply> {
        asked = true;
        server.Hold();
        return std::nullopt;
    });
    auto driver = MakeDriver();
    driver->start();
    while (!asked)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto stopped = std::chrono::steady_clock::now();
    driver.reset(); // as the window's destruction does
    // The limits keep their defaults here, so ending within a second has to come from the stop
    // request and not from the silence limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(fs::exists(folder.File("data.dat")));
    EXPECT_EQ(stored, 0u);
}

TEST(Reorder, LargeFilesFirst) {
    const std::int64_t KB = 1000, MB = 1000000;
    struct Case {
        std::vector<std::int64_t> sizes;
        std::vector<std::int64_t> expected;
    };
    // The expected orders are those of swapping each large file with the first slot not yet taken
    // by one. In the first row 20 MB trades places with 1 kB, then 15 MB with the same 1 kB, which
    // leaves 2 kB ahead of 1 kB. Small files may thus change their order, while large ones keep
    // theirs. The third row fixes the limit: 9437184 bytes is not large yet, one byte more is.
    const Case cases[] = {
        {{1 * KB, 20 * MB, 2 * KB, 15 * MB}, {20 * MB, 15 * MB, 2 * KB, 1 * KB}},
        {{20 * MB, 1 * KB, 15 * MB, 2 * KB}, {20 * MB, 15 * MB, 1 * KB, 2 * KB}},
        {{9437184, 9437185}, {9437185, 9437184}},
        {{1, 2, 3}, {1, 2, 3}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<File> list;
        for (std::int64_t size : c.sizes) {
            File f;
            f.path = QString::number(size);
            f.size = size;
            list.push_back(f);
        }
        MoveLargeFilesFirst(list);
        std::vector<std::int64_t> sizes;
        for (const File& f : list)
            sizes.push_back(f.size);
        EXPECT_EQ(sizes, c.expected);
    }
}

// A test CA made with the openssl command; the launcher trusts it through its CABUNDLE resource.
class Secure : public Driver {
protected:
    // Runs once for the suite, so the RSA keys are not generated again for each test. It needs the
    // openssl program on the search path.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir();
        const QString d = dir->path();
        const QString config = d + "/san.cnf";
        QFile cnf(config);
        cnf.open(QIODevice::WriteOnly);
        cnf.write("subjectAltName=DNS:localhost\n");
        cnf.close();
        // The order matters: the first command makes the authority's key and certificate, the
        // second the server's key and signing request, and the third signs that request with the
        // files of both.
        const QList<QStringList> steps = {
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
             "-days", "2", "-subj", "/CN=Vendaria Test CA"},
            {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
             "-subj", "/CN=localhost"},
            {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", config},
        };
        for (const QStringList& args : steps) {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"), args);
            openssl.waitForFinished(60000);
            ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // Reads the certificate files through dir, so SetUpTestSuite must have succeeded before an
    // object is made.
    Secure()
        : secure((dir->path() + "/server.pem").toStdString(), (dir->path() + "/server.key").toStdString()) {
        // An empty release: a run that gets past the TLS handshake has nothing to fetch and ends
        // as UpToDate.
        secure.Put("files.xml", ManifestXml({}));
        // The shipped string table plus the test authority, as the kit stamps it.
        platform::ResourceBundle bundle;
        for (std::uint16_t id = 0; id <= 12; ++id) {
            bundle.Put(static_cast<std::uint16_t>(platform::ResourceType::String),
                       platform::ResourceId::Number(id), ShippedText(id).toUtf8());
        }
        QFile pem(dir->path() + "/ca.pem");
        pem.open(QIODevice::ReadOnly);
        bundle.Put(static_cast<std::uint16_t>(platform::ResourceType::RcData),
                   platform::ResourceId::Name(QStringLiteral("CABUNDLE")), pem.readAll());
        const QString file = folder.Path() + "resources.bin";
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        // Four other bytes come first, so the bundle has to be found behind them and not at the
        // start of the file.
        out.write("stub");
        out.write(bundle.Serialize());
        // Closed before the file is announced, so that buffered bytes are on the disk when it is
        // read.
        out.close();
        platform::SetResourceFile(file);
    }
    // The resource file is a process-wide setting and lies in this test's folder, so it is reset
    // before that folder goes and later tests start without it.
    ~Secure() override { platform::SetResourceFile(QString()); }

    static QTemporaryDir* dir;
    // A second server beside the plain one of the base class. MakeDriver uses the plain one by
    // default, so these tests pass their address explicitly.
    TestServer secure;
};

QTemporaryDir* Secure::dir = nullptr;

TEST_F(Secure, RightHostPasses) {
    Run(false, "https://localhost:" + std::to_string(secure.Port()) + "/");
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(host.LastStatus(), RunStatus::UpToDate);
}

// Same server, port and trusted authority as in the test before; the host name alone differs, so
// the failure comes from the name check.
TEST_F(Secure, WrongHostFails) {
    Run(false, "https://127.0.0.1:" + std::to_string(secure.Port()) + "/");
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
}

TEST_F(Secure, UnknownAuthorityFails) {
    // Takes back the bundle set by the constructor. The host name is right this time, so the
    // unknown authority is what makes the connection fail.
    platform::SetResourceFile(QString());
    RunRecorder plain; // the shipped texts, no authority of ours
    Run(false, "https://localhost:" + std::to_string(secure.Port()) + "/");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, QStringLiteral("Unable to download..."));
}

} // namespace
