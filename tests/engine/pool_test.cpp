// The run's transfer pool: the connections a run opens whatever its route, how a reply is read (status and
// Content-Range, once, for both routes) and when a request goes again.
#include "engine/transfer/Transfer.h"
#include "tests/engine/PackScene.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// --- Connections.

std::map<std::string, std::string> SmallFiles(int count) {
    // Sizes grow by 97 bytes a file from 300, so file 59 holds 300 + 59 * 97 = 6023 bytes: far
    // under the single-file limit at every count used below. The index is also the seed of the
    // content.
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i)
        files["data/s" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".dat"] =
            GameLikeBytes(300 + static_cast<std::size_t>(i) * 97, static_cast<std::uint32_t>(i));
    return files;
}

// One round of the connection test: how the release is published, and whether the update is
// allowed the pack route. The two are separate settings because a release of both formats can be
// read by either route.
struct Release {
    const char* name;
    ReleaseFormat format;
    bool usePacks;
    std::map<std::string, std::string> files;
};

// Files above the single-file limit come one request each, the small ones in batches or by their groups,
// side by side: over a keep-alive server the run never holds more than the pool's four connections, and
// does not open a new one for each file.
TEST(TransferPool, ARunOpensAtMostFourConnectionsWhateverTheRoute) {
    std::map<std::string, std::string> large = SmallFiles(40);
    // 9u << 20 is 9437184 bytes; the added 1000 to 6000 put each file just past the limit. Each
    // file repeats a letter of its own, from 'a' to 'f', so no two have the same content.
    for (int i = 0; i < 6; ++i) // above the 9 MiB limit, cheap to compress
        large["big/" + std::to_string(i) + ".bin"] = std::string((9u << 20) + 1000u * (i + 1), char('a' + i));
    std::map<std::string, std::string> mixed = SmallFiles(60);
    mixed["world.pak"] = GameLikeBytes(3 << 20, 7);
    const Release releases[] = {
        {".bz2 only, six large files", ReleaseFormat::Bz2, false, large},
        {"zstd", ReleaseFormat::Zstd, true, mixed},
        {"both, zstd route", ReleaseFormat::Both, true, mixed},
    };
    // A new scene for each release starts the first update without files or kept state from the
    // round before.
    for (const Release& release : releases) {
        SCOPED_TRACE(release.name);
        PackScene scene;
        ReleaseOptions options;
        options.format = release.format;
        scene.Publish(release.files, options);
        scene.Update(release.usePacks);
        // A bound on connections says nothing about a run that gave up early, so the run must
        // first have ended as updated.
        ASSERT_EQ(scene.outcome.end, RunEnd::Updated);
        EXPECT_LE(scene.server.Connections(), 4u) << scene.server.Requests().size() << " requests";

        // One release ahead: patches, ranges side by side, the rest by .bz2 where the route hands back.
        auto next = release.files;
        // The map is ordered by path, so this grows "big/0.bin" in the first release and
        // "data/s0/f0.dat" in the other two: once a large file changes, otherwise a small one.
        next.begin()->second += "changed";
        // Without this check, operator[] would add an empty world.pak to the .bz2 release, which
        // has none, and the edit at 1 MiB would lie outside it.
        if (next.count("world.pak") != 0)
            next["world.pak"] = Overwrite(next["world.pak"], 1 << 20, 50000, 8);
        options.patches = 2;
        scene.Publish(next, options);
        scene.Update(release.usePacks);
        ASSERT_EQ(scene.outcome.end, RunEnd::Updated);
        EXPECT_LE(scene.server.Connections(), 4u) << scene.server.Requests().size() << " requests";
        // Comparing digests keeps a mismatch to two short strings; comparing the contents would
        // print files of several megabytes into the test log.
        for (const auto& [path, bytes] : next)
            ASSERT_EQ(Md5Hex(ReadWholeFile(path)), Md5Hex(bytes)) << path;
    }
}

// --- Replies.

struct RangeCase {
    const char* name;
    // No value asks for the whole object. Both ends count, so {5, 9} is five bytes, and a last of
    // -1 means up to the end of the object.
    std::optional<ByteRange> range;
    // True when a whole object in place of the range is of no use to the receiver; false when it
    // can pick its part out of the full body.
    bool exact;
    // The server's answer: a hook's reply, or the stored object as the library cuts it.
    std::function<std::optional<TestServer::Reply>(const std::string& object)> reply;
    ReplyKind kind;
    long status;
    // The offset in the object that the reply states for its first body byte, also where the body
    // is then refused.
    std::int64_t bodyStart;
    // What the receiver got: empty where the reply was turned away, and the part that arrived
    // where it was cut.
    std::string received;
};

// Status and Content-Range are read by the transfer for every receiver: a body reaches it only when it is
// what was asked for, and it learns where the body starts.
TEST(TransferPool, ReplyKindsOfStatusAndRange) {
    // Twenty bytes, each different, so the received text shows which offsets it came from: 'f' is
    // byte 15, hence "fghij" for the range from 15 to the end.
    const std::string object = "0123456789abcdefghij";
    // An empty optional tells the hook's caller to answer as stored, so these cases see the
    // server's own 200 and 206 replies.
    const auto stored = [](const std::string&) { return std::optional<TestServer::Reply>(); };
    const RangeCase cases[] = {
        {"whole object", std::nullopt, false, stored, ReplyKind::Ok, 200, 0, object},
        {"range", ByteRange{5, 9}, false, stored, ReplyKind::Ok, 206, 5, "56789"},
        {"range to the end", ByteRange{15, -1}, true, stored, ReplyKind::Ok, 206, 15, "fghij"},
        {"range answered whole, taken", ByteRange{5, 9}, false,
         [](const std::string& o) {
             // The body starts at 0 although byte 5 was asked for. A receiver that placed it by
             // the range it requested would write it five bytes too far on.
             TestServer::Reply r = TestServer::MakeReply(200, o);
             r.ignoreRange = true;
             return std::optional(r);
         },
         ReplyKind::Ok, 200, 0, object},
        {"range answered whole, only the range would do", ByteRange{5, -1}, true,
         [](const std::string& o) {
             // The same reply as in the case before; exactRange alone turns it from Ok into
             // RefusedRange, and no byte of it is handed on.
             TestServer::Reply r = TestServer::MakeReply(200, o);
             r.ignoreRange = true;
             return std::optional(r);
         },
         ReplyKind::RefusedRange, 200, 0, ""},
        {"206 of other bytes", ByteRange{5, 9}, false,
         [](const std::string& o) {
             // Bytes 6 to 10 are "6789a", five bytes as requested, and the header agrees with
             // them. Just the start differs from the 5 asked for, so a check of length alone would
             // let this reply through.
             TestServer::Reply r = TestServer::MakeReply(206, o.substr(6, 5));
             r.headers = {{"Content-Range", "bytes 6-10/20"}};
             return std::optional(r);
         },
         ReplyKind::RefusedRange, 206, 6, ""},
        {"416", ByteRange{50, -1}, true,
         [](const std::string&) { return std::optional(TestServer::MakeReply(416, "")); },
         ReplyKind::RefusedRange, 416, 0, ""},
        {"error page to a range", ByteRange{5, 9}, false,
         [](const std::string&) { return std::optional(TestServer::MakeReply(500, "oops")); },
         ReplyKind::HttpError, 500, 0, ""},
        {"error page to a whole object: its body for the receiver", std::nullopt, false,
         [](const std::string&) { return std::optional(TestServer::MakeReply(404, "gone")); },
         ReplyKind::HttpError, 404, 0, "gone"},
        {"cut", std::nullopt, false,
         [](const std::string& o) {
             TestServer::Reply r = TestServer::MakeReply(200, o);
             // Seven of the twenty bytes arrive before the reply ends. They have already gone to
             // the receiver when the cut is known, so a receiver has to be ready to drop or
             // continue a partial body.
             r.cutAfter = 7;
             return std::optional(r);
         },
         ReplyKind::Cut, 200, 0, "0123456"},
    };
    TestServer server;
    server.Put("o.bin", object);
    TransferPool pool(TransferLimits{}, {});
    Transfer transfer(pool);
    ASSERT_TRUE(transfer.Create());
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHook([&](const TestServer::Request&) { return c.reply(object); });
        std::string received;
        TransferRequest request;
        request.address = QByteArray::fromStdString(server.Address() + "o.bin");
        request.range = c.range;
        request.exactRange = c.exact;
        // One Transfer serves all the cases, so it is reset before each Prepare to keep the range,
        // status and body start of one case out of the next.
        transfer.Reset();
        transfer.Prepare(
            request,
            [](char* data, std::size_t size, std::size_t count, void* out) {
                // A body may come in several pieces, so each is appended. The return value reports
                // the whole piece, size * count bytes, as taken.
                static_cast<std::string*>(out)->append(data, size * count);
                return size * count;
            },
            &received);
        std::exception_ptr pending;
        const TransferReply reply = transfer.Perform(pending);
        EXPECT_EQ(reply.kind, c.kind) << ReplyKindName(reply.kind);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(transfer.BodyStart(), c.bodyStart);
        EXPECT_EQ(received, c.received);
    }
}

TEST(TransferPool, ContentRangeIsReadOrRefused) {
    struct Case {
        const char* value;
        std::optional<std::array<std::int64_t, 3>> range; // first, last, total
    };
    // The last byte is inclusive, so ten bytes end at 9 and "0-10/10" is refused. Also refused are
    // a range that runs backwards, a missing total, a negative start, another unit, and a value
    // with neither range nor total. Surrounding blanks and the line end are accepted.
    const Case cases[] = {
        {"bytes 0-9/10", std::array<std::int64_t, 3>{0, 9, 10}},
        {" bytes 5-9/*\r\n", std::array<std::int64_t, 3>{5, 9, -1}},
        {"bytes */10", std::array<std::int64_t, 3>{-1, -1, 10}},
        {"bytes 9-5/10", std::nullopt},
        {"bytes 0-10/10", std::nullopt},
        {"bytes 0-9", std::nullopt},
        {"bytes -1-5/10", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes */*", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ContentRange> range = ParseContentRange(c.value);
        // The assertion ends the test when the two disagree, so below a parsed range implies an
        // expected one and c.range can be dereferenced.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, (*c.range)[0]);
            EXPECT_EQ(range->last, (*c.range)[1]);
            EXPECT_EQ(range->total, (*c.range)[2]);
        }
    }
}

// --- Retries.

TransferReply ReplyOf(ReplyKind kind, long status = 200, int retryAfter = 0) {
    // Builds a reply without a server. The default status of 200 suits a cut, where the headers
    // arrived well and the body did not.
    TransferReply reply;
    reply.kind = kind;
    reply.status = status;
    reply.retryAfter = std::chrono::seconds(retryAfter);
    return reply;
}

// What goes again, how often, and the stall each route may wait out once a run.
TEST(TransferPool, RetryPolicyDecidesWhatGoesAgain) {
    struct Case {
        const char* name;
        TransferReply reply;
        Route route;
        bool again;
    };
    // The order of the stall rows matters: they share one pool, which remembers that a route has
    // used its stall. The .bz2 route gets one yes and then a no, while the manifest's route still
    // has its own.
    const Case cases[] = {
        {"cut", ReplyOf(ReplyKind::Cut), Route::Bz2, true},
        {"500", ReplyOf(ReplyKind::HttpError, 500), Route::Zstd, true},
        {"503", ReplyOf(ReplyKind::HttpError, 503), Route::Run, true},
        {"429", ReplyOf(ReplyKind::HttpError, 429), Route::Bz2, true},
        {"404", ReplyOf(ReplyKind::HttpError, 404), Route::Bz2, false},
        {"no connection", ReplyOf(ReplyKind::ConnectFailed, 0), Route::Run, false},
        {"too large", ReplyOf(ReplyKind::TooLarge), Route::Run, false},
        {"refused range", ReplyOf(ReplyKind::RefusedRange, 206), Route::Zstd, false},
        {"stopped", ReplyOf(ReplyKind::Stopped), Route::Bz2, false},
        {"the zstd route's stall: its fallback is the .bz2 route", ReplyOf(ReplyKind::Stalled), Route::Zstd,
         false},
        {"the .bz2 route's first stall", ReplyOf(ReplyKind::Stalled), Route::Bz2, true},
        {"its second stall", ReplyOf(ReplyKind::Stalled), Route::Bz2, false},
        {"the manifest's first stall", ReplyOf(ReplyKind::Stalled), Route::Run, true},
    };
    RetryPolicy policy;
    // Retry waits before it says yes, so a base of one millisecond keeps the test quick.
    policy.base = std::chrono::milliseconds(1);
    TransferPool pool(TransferLimits{}, {}, policy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter belongs to the caller, one for each request. Starting at 0 keeps the retry
        // limit out of these cases, and it rises only when the answer is yes.
        int retries = 0;
        EXPECT_EQ(pool.Retry(c.reply, c.route, retries), c.again);
        EXPECT_EQ(retries, c.again ? 1 : 0);
    }
    int retries = 0;
    // Counts the first request too, which is why the total is one more than the retries allowed.
    int tries = 1;
    while (pool.Retry(ReplyOf(ReplyKind::Cut), Route::Bz2, retries))
        ++tries;
    EXPECT_EQ(tries, 1 + policy.retries);
    // A stop ends the wait.
    TransferPool stopping(TransferLimits{}, [] { return true; });
    // The loop above left the counter used up. Starting again from 0 makes the stop the reason for
    // the refusal, since a first cut otherwise goes again.
    retries = 0;
    EXPECT_FALSE(stopping.Retry(ReplyOf(ReplyKind::Cut), Route::Bz2, retries));
}

// Exponential bounds with full jitter; a 429 or 503 waits what the server asked, up to the cap.
TEST(TransferPool, RetryWaitsAreJitteredOrWhatTheServerAsked) {
    const RetryPolicy policy;
    // A fixed seed makes the draws the same on each run, so the checks on their spread cannot fail
    // now and then.
    std::mt19937_64 random(1);
    for (int retry : {0, 2, 10}) {
        SCOPED_TRACE(retry);
        // The bound doubles with each retry until the cap: base * 1, base * 4 and base * 1024 for
        // the three values, or the cap where that is smaller.
        const std::int64_t bound = std::min<std::int64_t>(policy.cap.count(), policy.base.count() << retry);
        std::int64_t low = bound, high = 0;
        for (int i = 0; i < 400; ++i) {
            const std::int64_t wait = policy.Delay(ReplyOf(ReplyKind::Cut), retry, random).count();
            low = std::min(low, wait);
            high = std::max(high, wait);
        }
        EXPECT_GE(low, 0);
        EXPECT_LE(high, bound);
        // With 400 even draws, the chance that none falls in the lowest quarter is 0.75 to the
        // power 400, practically nil. A wait without jitter, or with a fixed minimum above a
        // quarter, fails here.
        EXPECT_LT(low, bound / 4) << "anywhere from nothing";
        EXPECT_GT(high, bound * 3 / 4) << "up to the bound";
    }
    // The server's own figure is taken exactly, without jitter; the hour asked for in the next
    // check is reduced to the cap.
    EXPECT_EQ(policy.Delay(ReplyOf(ReplyKind::HttpError, 503, 7), 0, random), std::chrono::seconds(7));
    EXPECT_EQ(policy.Delay(ReplyOf(ReplyKind::HttpError, 429, 3600), 0, random), policy.retryAfterCap);
    // The seven seconds are ignored for a 500, so the wait is the jittered one, and for retry 0
    // its bound is the base itself.
    EXPECT_LE(policy.Delay(ReplyOf(ReplyKind::HttpError, 500, 7), 0, random), policy.base)
        << "Retry-After is for 429 and 503";
}

// The server's Retry-After reaches the policy from a real reply: seconds, or an HTTP date.
TEST(TransferPool, RetryAfterOfA503IsWaitedBeforeTheManifestGoesAgain) {
    for (const bool date : {false, true}) {
        SCOPED_TRACE(date ? "HTTP date" : "seconds");
        PackScene scene;
        scene.Publish({{"readme.txt", "hello"}});
        int asked = 0;
        scene.server.SetHook([&](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
            // The path is tested first, so asked counts requests for the manifest alone: the first
            // gets the 503, later ones the stored file.
            if (r.path != "files.xml" || asked++ > 0)
                return std::nullopt;
            TestServer::Reply reply = TestServer::MakeReply(503, "busy");
            // An HTTP date has whole seconds, so up to one second is lost: 10:00:00.9 plus two is
            // written as 10:00:02, just 1.1 s ahead. Two seconds therefore still leave more than
            // the 900 ms checked below.
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(2);
            // The C locale gives the English day and month names an HTTP date requires, whatever
            // the machine's language. GMT is appended afterwards because an M inside the format
            // would be replaced by the month.
            reply.headers = {
                {"Retry-After", date ? QLocale::c()
                                           .toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                                           .append(QStringLiteral(" GMT"))
                                           .toStdString()
                                     : std::string("1")}};
            return reply;
        });
        scene.Update(false);
        EXPECT_EQ(scene.outcome.end, RunEnd::Updated);
        EXPECT_EQ(ReadWholeFile("readme.txt"), "hello");
        std::vector<std::chrono::steady_clock::time_point> manifests;
        for (const TestServer::Request& r : scene.server.Requests()) {
            if (r.path == "files.xml")
                manifests.push_back(r.at);
        }
        // Exactly one repeat is expected, and the assertion also guards the two indexes used next.
        ASSERT_EQ(manifests.size(), 2u);
        EXPECT_GE(manifests[1] - manifests[0], std::chrono::milliseconds(900));
    }
}

} // namespace
