#include "engine/bz2/Fetch.h"
#include "engine/transfer/Transfer.h"
#include "formats/StateFile.h"
#include "tests/engine/SinkFixture.h"
#include "tests/engine/TestServer.h"

#include <QDir>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

const QString kHint = QStringLiteral("Path is case-sensitive - try to correct it.");

// Constructed before the driver, which is handed its address.
struct ServerFirst {
    TestServer server;
};

class Fetch : public ServerFirst, public DriverFixture {
protected:
    Fetch() : DriverFixture(server.Address()) {
        transfer.Create();
        host.follows = true;
    }

    // The run's address and client path, as the fetch is handed them.
    QString address = driver.Settings().address;
    QString clientPath = driver.Settings().clientPath;

    // The fetch as the driver runs it, with the driver's address and state file.
    // True when every file came.
    bool FetchAll(const std::vector<File>& files) {
        plan = FetchPlan(files);
        const RunEnd end = FetchFiles(driver, transfer, sink, plan, address,
                                      StateFilePath(driver.Settings().launcherFolder, clientPath));
        return end == RunEnd::Updated || end == RunEnd::Mismatched || end == RunEnd::Current;
    }

    TransferPool pool{TransferLimits{}, {}};
    ::Transfer transfer{pool};
    // The list the check would hand over.
    std::vector<File> list;

    // Files on the server and the list the check would hand over.
    void Serve(const std::vector<std::pair<QString, std::string>>& files) {
        list.clear();
        for (const auto& [path, content] : files) {
            server.Put(path.toStdString() + ".bz2", Compressed(content));
            list.push_back(Record(path, content));
        }
    }

    // Large files of zeros compress to almost nothing; each size is compressed once.
    static std::string Compressed(const std::string& content) {
        static std::map<std::string, std::string> cache;
        const std::string key = Md5Hex(content) + std::to_string(content.size());
        auto found = cache.find(key);
        if (found == cache.end())
            found = cache.emplace(key, Bzip2(content)).first;
        return found->second;
    }

    std::vector<TestServer::Request> Posts() const {
        std::vector<TestServer::Request> posts;
        for (const auto& r : server.Requests()) {
            if (r.method == "POST")
                posts.push_back(r);
        }
        return posts;
    }
    std::vector<std::string> Gets() const {
        std::vector<std::string> gets;
        for (const auto& r : server.Requests()) {
            if (r.method == "GET")
                gets.push_back(r.target);
        }
        return gets;
    }
};

TEST_F(Fetch, EmptyListNeedsNoRequest) {
    const std::vector<File> empty;
    EXPECT_TRUE(FetchAll(empty));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(host.LastStatus(), RunStatus::UpToDate);
    EXPECT_EQ(host.StatusLine(), ShippedText(7));
    EXPECT_TRUE(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(Fetch, SmallFilesTravelInOneBatchWithTheirFolders) {
    Serve({{QStringLiteral("data\\x\\a.bin"), NoiseBytes(5000, 2)},
           {QStringLiteral("data\\b.txt"), "bee"},
           {QStringLiteral("c.txt"), "sea"}});
    EXPECT_TRUE(FetchAll(list));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/download.php");
    // Decoded by the server with its own percent-decoding and libbz2: the list as the server sees it.
    EXPECT_EQ(posts[0].batchNames,
              (std::vector<std::string>{"data\\x\\a.bin.bz2", "data\\b.txt.bz2", "c.txt.bz2"}));
    EXPECT_EQ(ReadWholeFile("data/x/a.bin"), NoiseBytes(5000, 2));
    EXPECT_EQ(ReadWholeFile("data/b.txt"), "bee");
    EXPECT_EQ(host.LastStatus(), RunStatus::Complete);
    EXPECT_EQ(host.StatusLine(), ShippedText(6));
    EXPECT_EQ(host.LastProgress(RunProgress::Phase::Fetch).runTotal, plan.TotalBytes());
    EXPECT_TRUE(host.Reached(RunStep::Fetching));
    // Every file told with the way it came and what it cost.
    ASSERT_EQ(host.files.size(), 3u);
    for (const FileReport& report : host.files) {
        EXPECT_EQ(report.route, FileRoute::Bz2);
        EXPECT_TRUE(report.matched);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// 7 MiB each: 14 MiB after two files stays within the limit, 21 MiB after the third closes the batch.
TEST_F(Fetch, BatchClosesWithTheFileThatCrossesTheLimit) {
    const std::string seven(7 * 1024 * 1024, '\0');
    Serve({{QStringLiteral("f1"), seven},
           {QStringLiteral("f2"), seven},
           {QStringLiteral("f3"), seven},
           {QStringLiteral("f4"), seven}});
    EXPECT_TRUE(FetchAll(list));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].batchNames, (std::vector<std::string>{"f1.bz2", "f2.bz2", "f3.bz2"}));
    EXPECT_EQ(posts[1].batchNames, (std::vector<std::string>{"f4.bz2"}));
    EXPECT_EQ(fs::file_size("f4"), seven.size());
}

TEST_F(Fetch, SingleFileLimitIsInclusiveForBatches) {
    const std::string atLimit(9437184, '\0');
    const std::string aboveLimit(9437185, '\0');
    Serve({{QStringLiteral("big"), aboveLimit}, {QStringLiteral("edge"), atLimit}});
    EXPECT_TRUE(FetchAll(list));
    EXPECT_EQ(Gets(), (std::vector<std::string>{"/big.bz2"}));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].batchNames, (std::vector<std::string>{"edge.bz2"}));
    EXPECT_EQ(fs::file_size("big"), aboveLimit.size());
    EXPECT_EQ(fs::file_size("edge"), atLimit.size());
}

TEST_F(Fetch, LargeFilesOnlyNeedNoBatch) {
    const std::string large(10 * 1000 * 1000, '\0');
    Serve({{QStringLiteral("Data\\R&D \u00fc.bin"), large}, {QStringLiteral("two"), large + "x"}});
    EXPECT_TRUE(FetchAll(list));
    // UTF-8 bytes and "&" percent-encoded, "/" literal.
    EXPECT_EQ(Gets(), (std::vector<std::string>{"/Data/R%26D%20%C3%BC.bin.bz2", "/two.bz2"}));
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(fs::file_size(fs::u8path("Data/R&D \u00fc.bin")), large.size());
    EXPECT_EQ(host.LastStatus(), RunStatus::Complete);
}

TEST_F(Fetch, RequestForms) {
    QStringList warnings;
    EXPECT_EQ(
        SingleFileAddress(QStringLiteral("http://h/base/"), QStringLiteral("a\\b c\\d~e-f_g.h"), warnings),
        QByteArray("http://h/base/a/b%20c/d~e-f_g.h.bz2"));
    EXPECT_EQ(SingleFileAddress(QStringLiteral("http://h/"), QStringLiteral("x/y+z"), warnings),
              QByteArray("http://h/x/y%2Bz.bz2"));
    const std::vector<File> two{Record(QStringLiteral("d\\\u00e9.txt"), "1"),
                                Record(QStringLiteral("e"), "2")};
    EXPECT_EQ(BatchListText(two, 0, 1, warnings), QByteArray("d\\\xc3\xa9.txt.bz2*e.bz2"));
    EXPECT_TRUE(warnings.isEmpty());
    // The body as the server gets it: only unreserved characters stay as they are.
    const QByteArray body = BatchRequestBody("a.bz2");
    ASSERT_TRUE(body.startsWith("files="));
    for (char ch : body.mid(6))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || QByteArray("%-._~").contains(ch)) << ch;
    const QByteArray packed = QByteArray::fromPercentEncoding(body.mid(6));
    EXPECT_EQ(Bunzip2(packed.toStdString()), "a.bz2");
}

// A release being published may lack a file for a moment: the batch is asked again from that file, as
// often as the retry policy allows, then the file is reported.
TEST_F(Fetch, MissingFileIsAskedForAgainThenReported) {
    Serve({{QStringLiteral("a.txt"), "A"},
           {QStringLiteral("data\\b.txt"), "B"},
           {QStringLiteral("c.txt"), "C"}});
    server.Remove("data/b.txt.bz2"); // the batch reply then ends with "Missing data\b.txt.bz2"
    EXPECT_FALSE(FetchAll(list));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u + RetryPolicy().retries);
    for (std::size_t k = 1; k < posts.size(); ++k)
        EXPECT_EQ(posts[k].batchNames, (std::vector<std::string>{"data\\b.txt.bz2", "c.txt.bz2"}));
    EXPECT_EQ(ReadWholeFile("a.txt"), "A");
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("data\\b.txt\n") + kHint);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
    EXPECT_FALSE(sink.FileOpen());
}

TEST_F(Fetch, MissingOnceThenServedSucceeds) {
    Serve({{QStringLiteral("a.txt"), "A"}, {QStringLiteral("b.txt"), "B"}});
    int posts = 0;
    server.SetHook([&posts](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (r.method == "POST" && posts++ == 0)
            return TestServer::MakeReply(200, "Missing " + r.batchNames.front());
        return std::nullopt;
    });
    EXPECT_TRUE(FetchAll(list));
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(ReadWholeFile("b.txt"), "B");
    EXPECT_EQ(host.LastStatus(), RunStatus::Complete);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A batch whose connection is lost is asked again from the file the reply reached; a server that cuts
// every reply at the same place ends the fetch once the retry policy gives up.
TEST_F(Fetch, ConnectionLostMidBatchIsAskedAgainFromTheFileReached) {
    Serve(
        {{QStringLiteral("a.bin"), NoiseBytes(200000, 3)}, {QStringLiteral("b.bin"), NoiseBytes(200000, 4)}});
    server.SetHook([this](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (r.method != "POST")
            return std::nullopt;
        TestServer::Reply reply = TestServer::MakeReply(200, server.BatchReply(r.batchNames));
        reply.cutAfter = reply.body.size() - 1000;
        return reply;
    });
    EXPECT_FALSE(FetchAll(list));
    EXPECT_EQ(ReadWholeFile("a.bin"), NoiseBytes(200000, 3));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u + RetryPolicy().retries);
    for (std::size_t k = 1; k < posts.size(); ++k)
        EXPECT_EQ(posts[k].batchNames, (std::vector<std::string>{"b.bin.bz2"}));
    EXPECT_EQ(sink.LastResult().reply.kind, ReplyKind::Cut);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("\n") + kHint);
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
}

// A reply that lacks streams must not leave the later files to be filled from the next batch.
TEST_F(Fetch, BatchReplyWithFewerStreamsThanFilesFails) {
    Serve({{QStringLiteral("a.txt"), "A"}, {QStringLiteral("b.txt"), "B"}, {QStringLiteral("c.txt"), "C"}});
    server.SetHook([this](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (r.method != "POST")
            return std::nullopt;
        return TestServer::MakeReply(200, server.BatchReply({r.batchNames.front()}));
    });
    EXPECT_FALSE(FetchAll(list));
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_EQ(ReadWholeFile("a.txt"), "A");
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    EXPECT_TRUE(shown[0].text.endsWith(kHint));
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
}

TEST_F(Fetch, SingleFileReplyThatEndsEarlyFailsInsteadOfAskingForever) {
    const std::string large(10 * 1000 * 1000, '\0');
    Serve({{QStringLiteral("big.bin"), large}});
    server.SetHook([](const TestServer::Request&) -> std::optional<TestServer::Reply> {
        return TestServer::MakeReply(200, "");
    });
    EXPECT_FALSE(FetchAll(list));
    EXPECT_EQ(Gets().size(), 1u);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("big.bin"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
}

TEST_F(Fetch, SingleFileErrorPageIsReportedWithThePath) {
    const std::string large(10 * 1000 * 1000, '\0');
    Serve({{QStringLiteral("data\\big.bin"), large}});
    server.SetHook([](const TestServer::Request&) -> std::optional<TestServer::Reply> {
        return TestServer::MakeReply(500, "<html>Internal Server Error</html>", "text/html");
    });
    EXPECT_FALSE(FetchAll(list));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("data\\big.bin"));
    EXPECT_EQ(sink.LastResult().data, SinkResult::Data::ServerReply);
    EXPECT_EQ(sink.LastResult().serverReply, QStringLiteral("<html>Internal Server Error</html>"));
}

TEST_F(Fetch, DigestMismatchEndsTheFetchAsNotUpToDate) {
    Serve({{QStringLiteral("a.txt"), "A"}, {QStringLiteral("b.txt"), "B"}});
    list[0].hash[3] ^= 0x10;
    EXPECT_TRUE(FetchAll(list));
    EXPECT_EQ(ReadWholeFile("b.txt"), "B");
    EXPECT_EQ(sink.FailedFiles(), 1);
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
    EXPECT_EQ(host.StatusLine(), ShippedText(3));
}

TEST_F(Fetch, StateFileFolderThatCannotBeMadeIsReportedAndTheFetchGoesOn) {
    WriteWholeFile("blocker", "a file where the folder should be");
    clientPath = QStringLiteral("blocker\\game.exe");
    Serve({{QStringLiteral("a.txt"), "A"}});
    EXPECT_TRUE(FetchAll(list));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Nie utworzono dla run_custom"));
    EXPECT_EQ(shown[0].caption, QString());
    EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
    EXPECT_EQ(ReadWholeFile("a.txt"), "A");
}

TEST_F(Fetch, StateFileFolderIsCreated) {
    clientPath = QStringLiteral("system\\bin\\game.exe");
    Serve({{QStringLiteral("a.txt"), "A"}});
    EXPECT_TRUE(FetchAll(list));
    EXPECT_TRUE(fs::is_directory("system/bin"));
}

TEST_F(Fetch, UnreachableServerFailsTheBatch) {
    address = QStringLiteral("http://127.0.0.1:1/");
    Serve({{QStringLiteral("a.txt"), "A"}});
    EXPECT_FALSE(FetchAll(list));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("\n") + kHint);
}

// A file stands where a folder must go: the box names the folder, with the system's code as caption.
TEST_F(Fetch, FolderThatCannotBeCreatedEndsTheRun) {
    WriteWholeFile("blocker", "x");
    Serve({{QStringLiteral("blocker\\sub\\a.txt"), "A"}});
    const auto failure = CreateDirectories(list);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->folder, QStringLiteral("blocker"));
    EXPECT_EQ(failure->error, 17);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(FetchFiles(driver, transfer, sink, FetchPlan(list), driver.Settings().address,
                         StateFilePath(driver.Settings().launcherFolder, driver.Settings().clientPath)),
              RunEnd::FolderFailed);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("blocker"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("17"));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::None);
    EXPECT_FALSE(fs::exists("blocker/sub/a.txt"));
}

TEST_F(Fetch, FolderPartsAreCreatedParentsFirst) {
    const std::vector<File> paths{
        Record(QStringLiteral("A\\B\\C\\f.txt"), "x"), Record(QStringLiteral("A\\g.txt"), "y"),
        Record(QStringLiteral("plain.txt"), "z"), Record(QStringLiteral("D/E/h.txt"), "w")};
    EXPECT_FALSE(CreateDirectories(paths));
    EXPECT_TRUE(fs::is_directory("A/B/C"));
    EXPECT_TRUE(fs::is_directory("D/E"));
    EXPECT_FALSE(fs::exists("plain.txt"));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Replies that must fail the file they carry, of either kind of request: a stream that decodes to more
// than its record declares (a bzip2 bomb, which must not fill the disk), and a server that stops sending
// in the middle of a body (which must not hang the launcher).
struct BadReply {
    const char* label;
    bool single; // a file above the single-file limit, fetched by GET; otherwise a batch
    bool bomb;   // otherwise the reply stalls
};

void PrintTo(const BadReply& c, std::ostream* os) {
    *os << c.label;
}

class BadReplies : public Fetch, public testing::WithParamInterface<BadReply> {};

TEST_P(BadReplies, FailTheFileWithTheBoxOfTheirKind) {
    const BadReply& c = GetParam();
    const QString path = c.single ? QStringLiteral("data\\big.bin") : QStringLiteral("data\\small.txt");
    const std::string content(c.single ? 10 * 1000 * 1000 : 1000, 'x');
    Serve({{QStringLiteral("first.txt"), "A"}, {path, content}});
    if (c.single)
        std::swap(list[0], list[1]); // large files come first, as the driver orders them
    const std::string stream =
        c.bomb ? Compressed(std::string(content.size() * 3, 'x')) : Compressed(content);
    transfer.limits.silence = std::chrono::milliseconds(300);
    server.SetHook([&](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        const bool target = c.single ? r.method == "GET" : r.method == "POST";
        if (!target)
            return std::nullopt;
        // A batch asked again from the bad file gets its stream alone.
        const bool withFirst = !c.single && r.batchNames.front() == "first.txt.bz2";
        TestServer::Reply reply = TestServer::MakeReply(200, withFirst ? Compressed("A") + stream : stream);
        if (!c.bomb)
            reply.stallAfter = reply.body.size() - stream.size() / 2;
        return reply;
    });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchAll(list));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Unable to download..."));
    if (c.single) {
        EXPECT_EQ(shown[0].text, path);
    } else {
        EXPECT_TRUE(shown[0].text.endsWith(kHint)) << shown[0].text.toStdString();
    }
    EXPECT_EQ(host.LastStatus(), RunStatus::CouldNotUpdate);
    // A bomb is never asked for again; a stall once in the run.
    EXPECT_EQ(sink.LastResult().reply.kind, c.bomb ? ReplyKind::TooLarge : ReplyKind::Stalled);
    EXPECT_EQ(c.single ? Gets().size() : Posts().size(), c.bomb ? 1u : 2u);
    // The released name gets nothing; a working file kept to continue from holds no byte past the size.
    const std::string name = c.single ? "big.bin" : "small.txt";
    EXPECT_FALSE(fs::exists(folder.File("data/" + name)));
    const std::string working = folder.File("data/." + name + ".vendaria-part");
    if (fs::exists(working)) {
        EXPECT_LE(fs::file_size(working), content.size()) << "nothing past the declared size";
    }
    if (!c.single) {
        EXPECT_EQ(ReadWholeFile("first.txt"), "A");
    }
}

const BadReply kBadReplies[] = {
    {"bomb_by_GET", true, true},
    {"bomb_in_a_batch", false, true},
    {"stall_by_GET", true, false},
    {"stall_in_a_batch", false, false},
};
INSTANTIATE_TEST_SUITE_P(Table, BadReplies, testing::ValuesIn(kBadReplies),
                         [](const testing::TestParamInfo<BadReply>& param) { return param.param.label; });

// A stop request ends a request whose server sends nothing, well before any limit.
TEST_F(Fetch, StopRequestAbortsAStalledRequestAtOnce) {
    Serve({{QStringLiteral("a.txt"), "A"}});
    std::atomic<bool> stop = false;
    transfer.stopRequested = [&stop] { return stop.load(); };
    std::atomic<bool> asked = false;
    server.SetHook([&](const TestServer::Request&) -> std::optional<TestServer::Reply> {
        asked = true;
        server.Hold();
        return std::nullopt;
    });
    std::thread closer([&] {
        while (!asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchAll(list));
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A large file cut off is continued by the next fetch from its last complete block, unless the server
// cannot answer a range or the entry has changed meanwhile; either way it ends whole and checked.
struct ResumeCase {
    const char* label;
    bool atBoundary; // the cut falls where a block starts, else inside a block
    enum { Continue, NoRange, Changed } then;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.label;
}

// Bytes at which a block starts (the byte holding its magic's first bit).
std::vector<std::size_t> BlockStarts(const std::string& stream) {
    std::vector<std::size_t> starts;
    std::uint64_t window = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        window = (window << 8) | static_cast<unsigned char>(stream[i]);
        for (int shift = 7; shift >= 0 && i >= 6; --shift) {
            if (((window >> shift) & 0xFFFFFFFFFFFFull) == 0x314159265359ull)
                starts.push_back(((i + 1) * 8 - static_cast<std::size_t>(shift) - 48) / 8);
        }
    }
    return starts;
}

class Resume : public Fetch, public testing::WithParamInterface<ResumeCase> {
protected:
    void Offer(const std::string& content, const std::string& stream) {
        server.Put("data/big.bin.bz2", stream);
        list = {Record(QStringLiteral("data\\big.bin"), content)};
    }
};

TEST_P(Resume, ACutFileContinuesWhereItCanAndEndsWhole) {
    const ResumeCase& c = GetParam();
    // Blocks of 100 kB: many boundaries, and the stream's level must carry over.
    static const std::string content = NoiseBytes(10 * 1000 * 1000, 7);
    static const std::string stream = Bzip2(content, 1);
    Offer(content, stream);
    std::size_t cut = stream.size() * 6 / 10;
    if (c.atBoundary) {
        for (std::size_t start : BlockStarts(stream)) {
            if (start >= cut) {
                cut = start;
                break;
            }
        }
    }
    server.SetHook([cut](const TestServer::Request&) -> std::optional<TestServer::Reply> {
        TestServer::Reply reply = TestServer::MakeReply(200, stream);
        reply.cutAfter = cut;
        return reply;
    });
    EXPECT_FALSE(FetchAll(list));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    ASSERT_TRUE(fs::exists("data/.big.bin.vendaria-resume"));
    EXPECT_FALSE(fs::exists("data/big.bin")) << "a cut file never stands under its released name";

    std::string expected = content;
    server.SetHook(nullptr);
    if (c.then == ResumeCase::NoRange) {
        server.SetHook([](const TestServer::Request&) -> std::optional<TestServer::Reply> {
            TestServer::Reply reply = TestServer::MakeReply(200, stream);
            reply.ignoreRange = true;
            return reply;
        });
    } else if (c.then == ResumeCase::Changed) {
        expected = NoiseBytes(10 * 1000 * 1000, 8);
        Offer(expected, Bzip2(expected, 1));
    }
    server.ClearRequests();
    EXPECT_TRUE(FetchAll(list));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(sink.FailedFiles(), 0);
    EXPECT_TRUE(ReadWholeFile("data/big.bin") == expected);
    EXPECT_FALSE(fs::exists("data/.big.bin.vendaria-resume"));
    EXPECT_FALSE(fs::exists("data/.big.bin.vendaria-part"));

    const auto requests = server.Requests();
    const std::size_t gets = c.then == ResumeCase::NoRange ? 2 : 1;
    ASSERT_EQ(requests.size(), gets);
    if (c.then == ResumeCase::Changed) {
        EXPECT_EQ(requests[0].range, "");
        return;
    }
    // Asked from a block that the cut reply had carried whole.
    ASSERT_TRUE(requests[0].range.starts_with("bytes=")) << requests[0].range;
    const std::size_t from = std::stoull(requests[0].range.substr(6));
    EXPECT_GT(from, stream.size() / 2);
    EXPECT_LE(from, cut);
    if (gets == 2) {
        EXPECT_EQ(requests[1].range, "");
    }
}

const ResumeCase kResumeCases[] = {
    {"cut_inside_a_block", false, ResumeCase::Continue},
    {"cut_at_a_block_start", true, ResumeCase::Continue},
    {"server_without_ranges", false, ResumeCase::NoRange},
    {"entry_changed", false, ResumeCase::Changed},
};
INSTANTIATE_TEST_SUITE_P(Table, Resume, testing::ValuesIn(kResumeCases),
                         [](const testing::TestParamInfo<ResumeCase>& param) { return param.param.label; });

} // namespace
