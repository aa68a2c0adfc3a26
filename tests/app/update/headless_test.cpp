// vendaria-update run as a process against a loopback update server, in real folders.
#include "tests/engine/ManifestXml.h"
#include "tests/engine/SinkFixture.h"
#include "tests/engine/TestData.h"
#include "tests/engine/TestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    QString out;
    QString err;
    std::vector<QJsonObject> events; // with --json
    QStringList Kinds() const {
        QStringList kinds;
        for (const auto& e : events)
            kinds << e.value(QStringLiteral("event")).toString();
        return kinds;
    }
    QJsonObject Last(const QString& kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->value(QStringLiteral("event")).toString() == kind)
                return *it;
        return {};
    }
};

QString Bin(const QString& name) {
    return qEnvironmentVariable("VENDARIA_BIN") + u'/' + name;
}

QString Program() {
    return Bin(QStringLiteral("vendaria-update"));
}

// A tool's exit code; its output shown only when it fails.
int Exec(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return process.exitCode();
}

Outcome Collect(QProcess& process) {
    Outcome outcome;
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    for (const QString& line : outcome.out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            outcome.events.push_back(doc.object());
    }
    return outcome;
}

Outcome RunUpdate(const QStringList& arguments) {
    QProcess process;
    process.start(Program(), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return Collect(process);
}

const std::string kCritical = "critical settings";
const std::string kData = std::string(70000, 'd') + "end";
const std::string kReadme = "read me";

class Headless : public testing::Test {
public:
    void SetUp() override { Publish(); }

    void Publish(const std::string& dataOnServer = kData) {
        File critical = Record(QStringLiteral("config.ini"), kCritical, Stamp(3.0));
        critical.critical = true;
        records = {critical, Record(QStringLiteral("data\\sub\\big.dat"), kData, Stamp(2.0)),
                   Record(QStringLiteral("readme.txt"), kReadme, Stamp(1.0))};
        server.Put("config.ini.bz2", Bzip2(kCritical));
        server.Put("data/sub/big.dat.bz2", Bzip2(dataOnServer));
        server.Put("readme.txt.bz2", Bzip2(kReadme));
        server.Put("files.xml", ManifestXml(records, selfLine));
    }

    QStringList Args(QStringList extra = {}) const {
        return QStringList{QStringLiteral("--address"), QString::fromStdString(server.Address()),
                           QStringLiteral("--dir"), dir.path()} +
               extra;
    }
    std::string Disk(const std::string& name) const {
        return ReadWholeFile(dir.filePath(QString::fromStdString(name)).toStdString());
    }
    bool HasStateFile() const { return QFile::exists(dir.filePath(QStringLiteral("data.dat"))); }
    void ExpectReleaseOnDisk() const {
        EXPECT_EQ(Disk("config.ini"), kCritical);
        EXPECT_EQ(Disk("data/sub/big.dat"), kData);
        EXPECT_EQ(Disk("readme.txt"), kReadme);
        // The newest timestamp, as the bits of a little-endian double.
        const std::string state = Disk("data.dat");
        ASSERT_EQ(state.size(), 8u);
        std::uint64_t bits = 0;
        std::memcpy(&bits, state.data(), 8);
        EXPECT_EQ(bits, Stamp(3.0));
    }
    int FileRequests() const {
        int n = 0;
        for (const auto& r : server.Requests())
            n += r.path != "files.xml";
        return n;
    }

    TestServer server;
    QTemporaryDir dir;
    std::vector<File> records;
    std::string selfLine;
};

TEST_F(Headless, FreshFolderThenUpToDateThenDamagedCriticalFile) {
    Outcome fresh = RunUpdate(Args({QStringLiteral("--json")}));
    ASSERT_EQ(fresh.code, 0) << fresh.err.toStdString();
    EXPECT_EQ(fresh.Kinds(), (QStringList{"start", "check", "file", "file", "file", "end"}));
    EXPECT_EQ(fresh.Last("check").value("files").toInt(), 3);
    EXPECT_EQ(fresh.Last("end").value("result").toString(), "updated");
    EXPECT_TRUE(fresh.Last("file").value("matched").toBool());
    // Each file says how it came and what it cost: a release of .bz2 alone, so each came that way, its
    // bytes those of its compressed stream.
    const std::map<QString, std::size_t> streams = {{"config.ini", Bzip2(kCritical).size()},
                                                    {"data/sub/big.dat", Bzip2(kData).size()},
                                                    {"readme.txt", Bzip2(kReadme).size()}};
    for (const QJsonObject& e : fresh.events) {
        if (e.value("event").toString() != "file")
            continue;
        const QString path = e.value("path").toString();
        EXPECT_EQ(e.value("route").toString(), "bz2") << path.toStdString();
        ASSERT_EQ(streams.count(path), 1u) << path.toStdString();
        EXPECT_EQ(e.value("bytes").toInteger(), static_cast<qint64>(streams.at(path))) << path.toStdString();
    }
    EXPECT_TRUE(fresh.err.isEmpty()) << fresh.err.toStdString();
    ExpectReleaseOnDisk();

    server.ClearRequests();
    Outcome again = RunUpdate(Args({QStringLiteral("--json")}));
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.Last("end").value("result").toString(), "current");
    EXPECT_EQ(FileRequests(), 0) << "nothing is fetched for a current folder";

    // A critical file is hashed even on a quick check: only it comes again.
    WriteWholeFile(dir.filePath("config.ini").toStdString(), "tampered");
    server.ClearRequests();
    Outcome repaired = RunUpdate(Args());
    EXPECT_EQ(repaired.code, 0) << repaired.err.toStdString();
    EXPECT_TRUE(repaired.out.contains("fetched config.ini")) << repaired.out.toStdString();
    EXPECT_FALSE(repaired.out.contains("readme.txt"));
    ExpectReleaseOnDisk();
}

TEST_F(Headless, CheckListsWhatWouldBeFetchedAndFetchesNothing) {
    Outcome check = RunUpdate(Args({QStringLiteral("--check")}));
    EXPECT_EQ(check.code, 10) << check.err.toStdString();
    EXPECT_TRUE(check.out.contains("fetch data/sub/big.dat (")) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains("3 files to fetch"));
    EXPECT_EQ(FileRequests(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("readme.txt")));
    EXPECT_FALSE(HasStateFile());

    ASSERT_EQ(RunUpdate(Args({QStringLiteral("--quiet")})).code, 0);
    Outcome current = RunUpdate(Args({QStringLiteral("--check"), QStringLiteral("--json")}));
    EXPECT_EQ(current.code, 0);
    EXPECT_EQ(current.Last("check").value("files").toInt(), 0);
    EXPECT_EQ(current.Last("end").value("exit").toInt(), 0);
}

TEST_F(Headless, NewLauncherIsAnnouncedNeverFetched) {
    selfLine = "<self path=\"vendaria-launcher\" size=\"5\" hash=\"0123456789abcdef0123456789abcdef\" />\n";
    Publish();
    Outcome run = RunUpdate(Args({QStringLiteral("--json")}));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.Last("launcher").value("path").toString(), "vendaria-launcher");
    EXPECT_FALSE(run.Last("launcher").value("replaced").toBool());
    EXPECT_FALSE(QFile::exists(dir.filePath("vendaria-launcher")));
    EXPECT_FALSE(QFile::exists(dir.filePath("update.sh")));
    ExpectReleaseOnDisk();
}

// Each kind of failure: exit 1, the box text on standard error and as a failure event, data.dat untouched.
TEST_F(Headless, FailuresEndWithTheBoxTextAndNothingRecorded) {
    struct Case {
        const char* name;
        std::function<void(Headless&)> arrange;
        const char* box;
    };
    const std::vector<Case> cases = {
        {"connection dropped during the manifest",
         [](Headless& t) {
             t.server.SetHook([](const TestServer::Request& request) -> std::optional<TestServer::Reply> {
                 if (request.path != "files.xml")
                     return std::nullopt;
                 TestServer::Reply reply = TestServer::MakeReply(200, std::string(5000, ' '));
                 reply.cutAfter = 100;
                 return reply;
             });
         },
         "[Unable to download...] \n"},
        {"manifest answered 404", [](Headless& t) { t.server.Remove("files.xml"); },
         "[Unable to download...] files.xml: HTTP 404"},
        {"manifest answered 503 with well-formed XML",
         [](Headless& t) {
             t.server.SetHook([](const TestServer::Request&) -> std::optional<TestServer::Reply> {
                 return TestServer::MakeReply(503, "<?xml version=\"1.0\"?>\n<files>\n</files>\n",
                                              "application/xml");
             });
         },
         "[Unable to download...] files.xml: HTTP 503"},
        {"manifest answered 500 with a page",
         [](Headless& t) {
             t.server.SetHook([](const TestServer::Request&) -> std::optional<TestServer::Reply> {
                 return TestServer::MakeReply(500, "<html><body>Internal Server Error</body></html>",
                                              "text/html");
             });
         },
         "[Unable to download...] files.xml: HTTP 500"},
        {"file missing on the server", [](Headless& t) { t.server.Remove("readme.txt.bz2"); },
         "[Unable to download...] readme.txt\\nPath is case-sensitive - try to correct it."},
        {"digest mismatch", [](Headless& t) { t.Publish("other bytes"); },
         "[data\\\\sub\\\\big.dat] Hashes mismatch!"},
        {"broken manifest", [](Headless& t) { t.server.Put("files.xml", "<files><normal"); }, "XML"},
        {"folder blocked by a file",
         [](Headless& t) {
             WriteWholeFile(t.dir.filePath("data").toStdString(), "a file where a folder goes");
         },
         "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        server.SetHook({});
        Publish();
        c.arrange(*this);
        Outcome run = RunUpdate(Args({QStringLiteral("--json")}));
        EXPECT_EQ(run.code, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.box))) << run.err.toStdString();
        EXPECT_FALSE(HasStateFile());
        const QJsonObject failure = run.Last("failure");
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_EQ(run.Kinds().back(), "end") << run.out.toStdString();
        EXPECT_EQ(run.Last("end").value("result").toString(), "failed");
        EXPECT_EQ(run.Last("end").value("exit").toInt(), 1);
    }
}

// A --dir that cannot be used still gives a JSON report that ends: start, failure, end.
TEST_F(Headless, UnusableFolderEndsTheJsonReport) {
    const QString file = dir.filePath(QStringLiteral("plain"));
    WriteWholeFile(file.toStdString(), "a file");
    struct Case {
        QString folder;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {file, 2, "is no folder"},
        {file + QStringLiteral("/below"), 1, "cannot create the game folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        const Outcome run = RunUpdate({QStringLiteral("--address"), QString::fromStdString(server.Address()),
                                       QStringLiteral("--dir"), c.folder, QStringLiteral("--json")});
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.text))) << run.err.toStdString();
        EXPECT_EQ(run.Kinds(), (QStringList{"start", "failure", "end"})) << run.out.toStdString();
        EXPECT_TRUE(run.Last("failure").value("text").toString().contains(QString::fromUtf8(c.text)));
        EXPECT_EQ(run.Last("end").value("result").toString(), "failed");
        EXPECT_EQ(run.Last("end").value("exit").toInt(), c.code);
    }
    EXPECT_EQ(server.Requests().size(), 0u);
}

// The password of an address is never printed: in the report it reads "***", the user name stays.
TEST_F(Headless, PasswordsAreNeverPrinted) {
    std::string address = server.Address();
    address.replace(address.find("://"), 3, "://player:pw-s3cret@");
    for (const QString& mode : {QStringLiteral("--json"), QStringLiteral("--full")}) {
        const Outcome run = RunUpdate({QStringLiteral("--address"), QString::fromStdString(address),
                                       QStringLiteral("--dir"), dir.path(), mode});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_FALSE((run.out + run.err).contains(QStringLiteral("pw-s3cret"))) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("player:***@127.0.0.1"))) << run.out.toStdString();
    }
    const Outcome bad =
        RunUpdate({QStringLiteral("--address"), QStringLiteral("ftp://player:pw-s3cret@host/")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_FALSE(bad.err.contains(QStringLiteral("pw-s3cret"))) << bad.err.toStdString();
}

// Two runs on one folder: the second is refused at once (exit 3, a failure and an end event), touches
// nothing, and the first completes the folder.
TEST_F(Headless, SecondRunOnABusyFolderIsRefused) {
    const std::string slow = NoiseBytes(1 << 20, 5);
    records[1] = Record(QStringLiteral("data\\sub\\big.dat"), slow, Stamp(2.0));
    server.Put("data/sub/big.dat.bz2", Bzip2(slow));
    server.Put("files.xml", ManifestXml(records));
    // Shared with the hook, which may still run after this test's body (a run that was not refused).
    const auto release = std::make_shared<std::atomic<bool>>(false);
    struct ReleaseAtEnd {
        std::shared_ptr<std::atomic<bool>> flag;
        ~ReleaseAtEnd() { *flag = true; }
    } releaseAtEnd{release};
    server.SetHook([this, release](const TestServer::Request& request) -> std::optional<TestServer::Reply> {
        if (request.path != "download.php")
            return std::nullopt;
        // The first run's batch is held until the second run has been turned away.
        for (int i = 0; i < 6000 && !*release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TestServer::MakeReply(200, server.BatchReply(request.batchNames));
    });
    QProcess first;
    first.start(Program(), Args({QStringLiteral("--json")}));
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 1000 && FileRequests() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(FileRequests(), 1) << "the first run is fetching";

    const Outcome second = RunUpdate(Args({QStringLiteral("--json")}));
    *release = true;
    EXPECT_EQ(second.code, 3);
    EXPECT_TRUE(second.err.contains(QStringLiteral("another run is updating"))) << second.err.toStdString();
    EXPECT_EQ(second.Kinds(), (QStringList{"start", "failure", "end"})) << second.out.toStdString();
    EXPECT_EQ(second.Last("end").value("result").toString(), "busy");
    EXPECT_EQ(second.Last("end").value("exit").toInt(), 3);
    EXPECT_EQ(FileRequests(), 1) << "the second run asked for nothing";

    ASSERT_TRUE(first.waitForFinished(60000));
    const Outcome done = Collect(first);
    EXPECT_EQ(done.code, 0) << done.err.toStdString();
    EXPECT_EQ(Disk("data/sub/big.dat"), slow);
    EXPECT_EQ(RunUpdate(Args()).code, 0) << "the folder is free again";
}

TEST(HeadlessUsage, BadCommandLinesExitTwo) {
    QTemporaryDir dir;
    const QString key = dir.filePath("bad.pub");
    WriteWholeFile(key.toStdString(), "not a key");
    const QString notLauncher = dir.filePath("plain");
    WriteWholeFile(notLauncher.toStdString(), "plain file");
    const std::vector<QStringList> cases = {
        {},
        {"--address", "http://127.0.0.1:1/", "--launcher", notLauncher},
        {"--address", "ftp://127.0.0.1/"},
        {"--address", "not an address"},
        {"--launcher", notLauncher},
        {"--launcher", notLauncher, "--public-key", key},
        {"--address", "http://127.0.0.1:1/", "--public-key", key},
        {"--address", "http://127.0.0.1:1/", "extra"},
        {"--address", "http://127.0.0.1:1/", "--bogus"},
        {"--address", "http://127.0.0.1:1/", "--dir", notLauncher},
    };
    for (const QStringList& args : cases) {
        const Outcome run = RunUpdate(args);
        EXPECT_EQ(run.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains("vendaria-update: ")) << run.err.toStdString();
    }
    EXPECT_EQ(RunUpdate({"--help"}).code, 0);
    EXPECT_TRUE(RunUpdate({"--version"}).out.startsWith("vendaria-update "));
}

// SIGINT while a slow server sends the batch: the run stops through its stop request, quickly, with no box,
// and records nothing; the next run completes the folder.
TEST_F(Headless, InterruptMidFileStopsCleanly) {
    const std::string slow = NoiseBytes(3 << 20, 7);
    records[1] = Record(QStringLiteral("data\\sub\\big.dat"), slow, Stamp(2.0));
    server.Put("data/sub/big.dat.bz2", Bzip2(slow));
    server.Put("files.xml", ManifestXml(records));
    server.SetHook([this](const TestServer::Request& request) -> std::optional<TestServer::Reply> {
        if (request.path != "download.php")
            return std::nullopt;
        TestServer::Reply reply = TestServer::MakeReply(200, server.BatchReply(request.batchNames));
        reply.chunked = true;
        reply.pauseMs = 5;
        return reply;
    });
    QProcess process;
    process.start(Program(), Args({QStringLiteral("--json")}));
    ASSERT_TRUE(process.waitForStarted());
    // On its way under its working name; the released name gets only the whole, checked file.
    const fs::path partial = fs::path(dir.path().toStdString()) / "data/sub/.big.dat.vendaria-part";
    for (int i = 0; i < 1000 && !(fs::exists(partial) && fs::file_size(partial) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(partial) && fs::file_size(partial) < slow.size()) << "the file is on its way";
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(5000)) << "the stop ends the transfer at once";
    const Outcome run = Collect(process);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.Last("end").value("result").toString(), "stopped");
    EXPECT_TRUE(run.Last("failure").isEmpty()) << "a stop is no failure";
    EXPECT_FALSE(run.err.contains(u'[')) << run.err.toStdString();
    EXPECT_FALSE(HasStateFile());
    EXPECT_FALSE(fs::exists(fs::path(dir.path().toStdString()) / "data/sub/big.dat"));

    server.SetHook({});
    const Outcome next = RunUpdate(Args());
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_EQ(Disk("data/sub/big.dat"), slow);
}

// A release as a publisher makes it: keys from openssl, files.xml and files.xml.sig from vendaria-release
// --sign, served as it lies in the release folder.
class SignedRelease : public testing::Test {
public:
    void SetUp() override {
        MakeKey(QStringLiteral("release"));
        MakeKey(QStringLiteral("other"));
        const QString game = work.filePath(QStringLiteral("game"));
        QDir().mkpath(game + QStringLiteral("/data/sub"));
        WriteWholeFile((game + QStringLiteral("/data/sub/big.dat")).toStdString(), kBig);
        WriteWholeFile((game + QStringLiteral("/readme.txt")).toStdString(), kReadme);
        ASSERT_EQ(Exec(Bin(QStringLiteral("vendaria-release")),
                       {game, Release(), QStringLiteral("--sign"), Path(QStringLiteral("release.key"))}),
                  0);
        manifest = ReadWholeFile((Release() + QStringLiteral("/files.xml")).toStdString());
        server.ServeFolder(Release().toStdString());
    }

    QString Path(const QString& name) const { return work.filePath(name); }
    QString Release() const { return Path(QStringLiteral("release")); }
    void MakeKey(const QString& name) {
        const QString key = Path(name + QStringLiteral(".key"));
        ASSERT_EQ(Exec(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                   QStringLiteral("ed25519"), QStringLiteral("-out"), key}),
                  0);
        ASSERT_EQ(Exec(QStringLiteral("openssl"),
                       {QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
                        QStringLiteral("-out"), Path(name + QStringLiteral(".pub"))}),
                  0);
    }
    // A copy of the launcher stamped by vendaria-kit with this server and key.
    QString Launcher(const QString& keyName) {
        const QString launcher = Path(QStringLiteral("launcher-") + keyName);
        QFile::remove(launcher);
        EXPECT_TRUE(QFile::copy(Bin(QStringLiteral("vendaria-launcher")), launcher));
        EXPECT_EQ(Exec(Bin(QStringLiteral("vendaria-kit")),
                       {QStringLiteral("settings"), launcher, QStringLiteral("--address"),
                        QString::fromStdString(server.Address()), QStringLiteral("--shortcut-name"),
                        QStringLiteral("Vendaria"), QStringLiteral("--no-shortcut"), QStringLiteral("0"),
                        QStringLiteral("--client-path"), QStringLiteral("vendaria-democlient"),
                        QStringLiteral("--public-key"), Path(keyName + QStringLiteral(".pub"))}),
                  0);
        return launcher;
    }
    QStringList WithKey(const QString& keyName, const QString& folder) const {
        return {QStringLiteral("--address"),    QString::fromStdString(server.Address()),
                QStringLiteral("--public-key"), Path(keyName + QStringLiteral(".pub")),
                QStringLiteral("--dir"),        folder};
    }

    void ExpectReleaseIn(const QString& folder) const {
        EXPECT_EQ(ReadWholeFile((folder + QStringLiteral("/data/sub/big.dat")).toStdString()), kBig);
        EXPECT_EQ(ReadWholeFile((folder + QStringLiteral("/readme.txt")).toStdString()), kReadme);
        // data.dat holds the newest timestamp of the manifest, the bits of a little-endian double that
        // the manifest writes in hex.
        std::uint64_t newest = 0;
        for (std::size_t at = manifest.find(" timestamp=\""); at != std::string::npos;
             at = manifest.find(" timestamp=\"", at + 1))
            newest = std::max<std::uint64_t>(newest, std::stoull(manifest.substr(at + 12, 16), nullptr, 16));
        const std::string state = ReadWholeFile((folder + QStringLiteral("/data.dat")).toStdString());
        ASSERT_EQ(state.size(), 8u);
        std::uint64_t bits = 0;
        std::memcpy(&bits, state.data(), 8);
        EXPECT_NE(newest, 0u);
        EXPECT_EQ(bits, newest);
    }
    // Requests for anything but the manifest and its signature.
    int FileRequests() const {
        int n = 0;
        for (const auto& r : server.Requests())
            n += r.path != "files.xml" && r.path != "files.xml.sig";
        return n;
    }

    const std::string kBig = NoiseBytes(200000, 3);
    QTemporaryDir work;
    TestServer server;
    std::string manifest;
};

TEST_F(SignedRelease, AcceptedWithTheKeyGivenOrStamped) {
    const QString byOption = Path(QStringLiteral("by-option"));
    Outcome run = RunUpdate(WithKey(QStringLiteral("release"), byOption));
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    ExpectReleaseIn(byOption);
    bool signatureAsked = false;
    for (const auto& r : server.Requests())
        signatureAsked = signatureAsked || r.path == "files.xml.sig";
    EXPECT_TRUE(signatureAsked);

    const QString byLauncher = Path(QStringLiteral("by-launcher"));
    run = RunUpdate({QStringLiteral("--launcher"), Launcher(QStringLiteral("release")),
                     QStringLiteral("--dir"), byLauncher});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    ExpectReleaseIn(byLauncher);
}

// Every refusal: exit 3, the window's box text on standard error, nothing fetched, nothing recorded.
TEST_F(SignedRelease, UnverifiedReleasesAreRefused) {
    struct Case {
        const char* name;
        std::function<QStringList(SignedRelease&, const QString&)> arrange;
    };
    const std::vector<Case> cases = {
        {"manifest changed after signing",
         [](SignedRelease& t, const QString& folder) {
             std::string changed = t.manifest;
             changed.replace(changed.find("</files>"), 8, "<!-- -->\n</files>");
             t.server.Put("files.xml", changed);
             return t.WithKey(QStringLiteral("release"), folder);
         }},
        {"another key given",
         [](SignedRelease& t, const QString& folder) { return t.WithKey(QStringLiteral("other"), folder); }},
        {"launcher stamped with another key",
         [](SignedRelease& t, const QString& folder) {
             return QStringList{QStringLiteral("--launcher"), t.Launcher(QStringLiteral("other")),
                                QStringLiteral("--dir"), folder};
         }},
        {"no signature on the server",
         [](SignedRelease& t, const QString& folder) {
             t.server.SetHook([](const TestServer::Request& request) -> std::optional<TestServer::Reply> {
                 if (request.path != "files.xml.sig")
                     return std::nullopt;
                 return TestServer::MakeReply(404, "gone");
             });
             return t.WithKey(QStringLiteral("release"), folder);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Remove("files.xml");
        server.SetHook({});
        const QString folder = Path(QStringLiteral("refused%1").arg(++n));
        const QStringList args = c.arrange(*this, folder) << QStringLiteral("--json");
        server.ClearRequests();
        const Outcome run = RunUpdate(args);
        EXPECT_EQ(run.code, 3) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("[Unable to download...] The update could not be verified\n"))
            << run.err.toStdString();
        EXPECT_EQ(run.Last("end").value("result").toString(), "refused");
        EXPECT_EQ(run.Last("end").value("exit").toInt(), 3);
        EXPECT_EQ(FileRequests(), 0);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

// A release signed with the right key whose program's .bz2 was changed on the server afterwards: the run
// fails, and the installed program keeps its bytes and its run bits.
TEST_F(SignedRelease, ChangedProgramOnTheServerLeavesTheInstalledOneAndFails) {
    const QString game = Path(QStringLiteral("game2"));
    const std::string v1 = "#!/bin/sh\necho server 1\n";
    const std::string v2 = "#!/bin/sh\necho server 2\n";
    QDir().mkpath(game + QStringLiteral("/bin"));
    WriteWholeFile((game + QStringLiteral("/bin/server")).toStdString(), v2);
    fs::permissions((game + QStringLiteral("/bin/server")).toStdString(), fs::perms(0755));
    const QString release = Path(QStringLiteral("release2"));
    ASSERT_EQ(Exec(Bin(QStringLiteral("vendaria-release")),
                   {game, release, QStringLiteral("--sign"), Path(QStringLiteral("release.key"))}),
              0);
    std::string changed = v2;
    changed[changed.size() - 2] = '6';
    WriteWholeFile((release + QStringLiteral("/bin/server.bz2")).toStdString(), Bzip2(changed));
    // The pack too, under the name the signed manifest gives it: one byte of its frame changed.
    for (const QString& pack : QDir(release + QStringLiteral("/z")).entryList({QStringLiteral("*.zst")})) {
        const std::string name = (release + QStringLiteral("/z/") + pack).toStdString();
        std::string bytes = ReadWholeFile(name);
        bytes[bytes.size() / 2] ^= 0x20;
        WriteWholeFile(name, bytes);
    }
    server.ServeFolder(release.toStdString());

    const QString installed = Path(QStringLiteral("installed"));
    const std::string program = (installed + QStringLiteral("/bin/server")).toStdString();
    QDir().mkpath(installed + QStringLiteral("/bin"));
    WriteWholeFile(program, v1);
    fs::permissions(program, fs::perms(0755));

    const Outcome run = RunUpdate(WithKey(QStringLiteral("release"), installed) << QStringLiteral("--json"));
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("[bin\\\\server] Hashes mismatch!")))
        << run.err.toStdString();
    EXPECT_EQ(run.Last("end").value("result").toString(), "failed");
    EXPECT_EQ(ReadWholeFile(program), v1);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_FALSE(fs::exists((installed + QStringLiteral("/data.dat")).toStdString()));
    EXPECT_EQ(QDir(installed + QStringLiteral("/bin"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("server")});
}

TEST_F(SignedRelease, AKeyFileWithoutAnEd25519KeyIsAUsageError) {
    const QString rsa = Path(QStringLiteral("rsa.pub"));
    ASSERT_EQ(
        Exec(QStringLiteral("sh"),
             {QStringLiteral("-c"),
              QStringLiteral("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 2>/dev/null | "
                             "openssl pkey -pubout -out '%1'")
                  .arg(rsa)}),
        0);
    const QString text = Path(QStringLiteral("text.pub"));
    WriteWholeFile(text.toStdString(), "not a key");
    for (const QString& key : {rsa, text, Path(QStringLiteral("release.key"))}) {
        const Outcome run = RunUpdate({QStringLiteral("--address"), QString::fromStdString(server.Address()),
                                       QStringLiteral("--public-key"), key, QStringLiteral("--dir"),
                                       Path(QStringLiteral("game-folder"))});
        EXPECT_EQ(run.code, 2) << key.toStdString();
        EXPECT_TRUE(
            run.err.startsWith(QStringLiteral("vendaria-update: %1 holds no Ed25519 public key").arg(key)))
            << run.err.toStdString();
    }
    EXPECT_TRUE(server.Requests().empty());
}

// Releases made by vendaria-release from a tree, served as they lie in the release folder.
class MadeRelease : public testing::Test {
public:
    struct Entry {
        QString path;
        std::string content;
        bool runBits = false;
    };

    // Each release in a folder of its own below the work folder.
    QString Game() const { return root + QStringLiteral("/game"); }
    QString Installed(const QString& path = {}) const { return root + QStringLiteral("/installed/") + path; }
    void Release(const std::vector<Entry>& tree, const QString& name = QStringLiteral("release")) {
        root = work.filePath(name);
        const QString release = root + QStringLiteral("/release");
        for (const Entry& e : tree) {
            const QString path = Game() + u'/' + e.path;
            QDir().mkpath(QFileInfo(path).path());
            WriteWholeFile(path.toStdString(), e.content);
            if (e.runBits)
                fs::permissions(path.toStdString(), fs::perms::owner_exec, fs::perm_options::add);
        }
        ASSERT_EQ(Exec(Bin(QStringLiteral("vendaria-release")), {Game(), release}), 0);
        server.ServeFolder(release.toStdString());
    }
    Outcome Update(QStringList extra = {}) const {
        return RunUpdate(QStringList{QStringLiteral("--address"), QString::fromStdString(server.Address()),
                                     QStringLiteral("--dir"), Installed()} +
                         extra);
    }
    void ExpectInstalled(const std::vector<Entry>& tree) const {
        for (const Entry& e : tree) {
            SCOPED_TRACE(e.path.toStdString());
            const std::string path = Installed(e.path).toStdString();
            ASSERT_TRUE(fs::is_regular_file(path));
            EXPECT_EQ(ReadWholeFile(path), e.content);
            EXPECT_EQ((fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none, e.runBits);
        }
    }

    QTemporaryDir work;
    QString root;
    TestServer server;
};

// An empty released file is placed like any other, without a request, cold and whenever it went missing
// or holds something; the quick check must not take its absence for a current file.
TEST_F(MadeRelease, EmptyFilesArePlacedWhereverTheyAreMissing) {
    struct Tree {
        const char* name;
        std::vector<Entry> files;
        QString removed; // an empty one, deleted by hand
        QString filled;  // an empty one given content
    };
    const std::vector<Tree> trees = {
        {"two files", {{"readme.txt", "read me"}, {"empty.cfg", ""}}, "empty.cfg", "empty.cfg"},
        {"empty files in several folders",
         {{"include/config.h", ""},
          {"lib/python/pkg/__init__.py", ""},
          {"lib/python/pkg/sub/__init__.py", ""},
          {"lib/python/pkg/sub/mod.py", std::string(5000, 'p')},
          {"bin/hook", "", true},
          {"share/marker", ""},
          {"data.bin", NoiseBytes(100000, 7)}},
         "lib/python/pkg/sub/__init__.py",
         "include/config.h"},
    };
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.name);
        server.ClearRequests();
        Release(tree.files, QString::fromUtf8(tree.name));

        const Outcome cold = Update({QStringLiteral("--json")});
        ASSERT_EQ(cold.code, 0) << cold.err.toStdString();
        EXPECT_EQ(cold.Last("end").value("result").toString(), "updated");
        ExpectInstalled(tree.files);
        // Each file told once, with its way: an empty one made here, the others from the release.
        int told = 0;
        for (const QJsonObject& e : cold.events) {
            if (e.value("event").toString() != "file")
                continue;
            ++told;
            const QString path = e.value("path").toString();
            const auto entry = std::find_if(tree.files.begin(), tree.files.end(),
                                            [&](const Entry& f) { return f.path == path; });
            ASSERT_NE(entry, tree.files.end()) << path.toStdString();
            const QString route = e.value("route").toString();
            if (entry->content.empty()) {
                EXPECT_EQ(route, "empty") << path.toStdString();
                EXPECT_EQ(e.value("bytes").toInteger(), 0);
            } else {
                EXPECT_TRUE(route == "pack" || route == "chunks" || route == "bz2") << route.toStdString();
                EXPECT_GT(e.value("bytes").toInteger(), 0) << path.toStdString();
            }
        }
        EXPECT_EQ(told, static_cast<int>(tree.files.size()));
        // Nothing is asked for an empty file.
        std::vector<std::string> asked;
        for (const auto& r : server.Requests()) {
            asked.push_back(r.path);
            asked.insert(asked.end(), r.batchNames.begin(), r.batchNames.end());
        }
        for (const Entry& e : tree.files) {
            for (const std::string& name : asked) {
                if (e.content.empty()) {
                    EXPECT_EQ(name.find(e.path.toStdString()), std::string::npos) << name;
                }
            }
        }

        for (const QString& check : {QStringLiteral("--quiet"), QStringLiteral("--full")}) {
            SCOPED_TRACE(check.toStdString());
            ASSERT_TRUE(QFile::remove(Installed(tree.removed)));
            const Outcome again = Update({check});
            EXPECT_EQ(again.code, 0) << again.err.toStdString();
            ExpectInstalled(tree.files);
        }
        WriteWholeFile(Installed(tree.filled).toStdString(), "not empty");
        EXPECT_EQ(Update().code, 0);
        ExpectInstalled(tree.files);
        EXPECT_EQ(Update({QStringLiteral("--json")}).Last("end").value("result").toString(), "current");
    }
}

// An entry of size 0 whose digest is not that of nothing cannot be placed: told, and the release is not
// recorded as installed.
TEST_F(Headless, EmptyEntryWithAnotherDigestIsAMismatch) {
    File wrong = Record(QStringLiteral("conf\\empty.ini"), "", Stamp(4.0));
    wrong.hash[0] ^= 1;
    records.push_back(wrong);
    server.Put("files.xml", ManifestXml(records));
    const Outcome run = RunUpdate(Args({QStringLiteral("--json")}));
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_EQ(run.Last("end").value("result").toString(), "failed");
    EXPECT_TRUE(run.err.contains("Hashes mismatch!")) << run.err.toStdString();
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                            [](const QJsonObject& e) {
                                return e.value("event").toString() == "file" && !e.value("matched").toBool();
                            }),
              1);
    EXPECT_FALSE(QFile::exists(dir.filePath("conf/empty.ini")));
    EXPECT_FALSE(HasStateFile());
    EXPECT_EQ(Disk("readme.txt"), kReadme);
}

// What a run places is on the disk before data.dat claims it: seen in the system calls, on the pack route
// and the .bz2 one. The files are synced after their renames (in bulk), then data.dat is written beside,
// synced, renamed over and its folder synced.
TEST_F(MadeRelease, PlacedFilesAreSyncedBeforeDataDatClaimsThem) {
    if (QProcess::execute(QStringLiteral("strace"),
                          {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const std::vector<Entry> tree = {{"a/one.dat", NoiseBytes(300000, 1)},
                                     {"a/b/two.txt", "two"},
                                     {"three.txt", "three"},
                                     {"c/empty", ""}};
    Release(tree);
    for (const QString& route : {QStringLiteral("--quiet"), QStringLiteral("--bz2-only")}) {
        SCOPED_TRACE(route.toStdString());
        fs::remove_all(Installed().toStdString());
        const QString trace = work.filePath(QStringLiteral("trace"));
        QProcess process;
        // LeakSanitizer cannot run under ptrace: a sanitizer build's program would end with its error.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(environment);
        process.start(
            QStringLiteral("strace"),
            QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                        QStringLiteral("-e"), QStringLiteral("signal=none"), QStringLiteral("-e"),
                        QStringLiteral("trace=fsync,fdatasync,syncfs,sync,rename,renameat,renameat2"),
                        QStringLiteral("-o"), trace, Program(), QStringLiteral("--address"),
                        QString::fromStdString(server.Address()), QStringLiteral("--dir"), Installed(),
                        route});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        ExpectInstalled(tree);

        // Calls in order: what each renamed to, or which kind of sync of what.
        const QStringList lines = QString::fromStdString(ReadWholeFile(trace.toStdString())).split(u'\n');
        const QString game = QDir(Installed()).canonicalPath();
        auto renamedTo = [](const QString& line) {
            const qsizetype end = line.lastIndexOf(u'"');
            return end < 0 ? QString() : line.left(end).mid(line.left(end).lastIndexOf(u'"') + 1);
        };
        qsizetype lastPlaced = -1, bulkSync = -1, stateSynced = -1, stateRenamed = -1, folderSynced = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            const bool rename = line.contains(QStringLiteral(" rename"));
            const QString to = rename ? renamedTo(line) : QString();
            if (rename && to.endsWith(QStringLiteral("/data.dat")))
                stateRenamed = i;
            for (const Entry& e : tree)
                if (rename && to.endsWith(e.path))
                    lastPlaced = i;
            if ((line.contains(QStringLiteral(" syncfs(")) && line.contains(u'<' + game)) ||
                line.contains(QStringLiteral(" sync(")))
                bulkSync = bulkSync > lastPlaced ? bulkSync : i;
            if ((line.contains(QStringLiteral(" fsync(")) || line.contains(QStringLiteral(" fdatasync("))) &&
                line.contains(QStringLiteral("data.dat")) && stateRenamed < 0)
                stateSynced = i;
            if (line.contains(QStringLiteral(" fsync(")) &&
                line.contains(u'<' + game + QStringLiteral(">)")) && stateRenamed >= 0 && folderSynced < 0)
                folderSynced = i;
        }
        const std::string all = lines.join(u'\n').toStdString();
        ASSERT_GE(lastPlaced, 0) << all;
        EXPECT_GT(bulkSync, lastPlaced) << all;
        EXPECT_GT(stateSynced, bulkSync) << all;
        EXPECT_GT(stateRenamed, stateSynced) << all;
        EXPECT_GT(folderSynced, stateRenamed) << all;
    }
}

} // namespace
