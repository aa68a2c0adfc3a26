/*
 * Runs the local file check against real files in a temporary folder and pins down which entries
 * it returns for fetching, in what order, and what it tells the user interface. The check works on
 * its own thread and posts events; the test thread plays the UI thread and applies them to a fake
 * driver, whose records are read once the check has ended. Entries name files relative to the
 * current folder, so the fixture switches there and back. Each entry's size is a distinct power of
 * two unless a test says otherwise, which lets a byte total identify the set of entries.
 */
#include "engine/LocalCheck.h"
#include "engine/RunView.h"
#include "platform/UiThread.h"
#include "tests/formats/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The bar the check's progress moves, on the UI thread.
struct Bar {
    // Starts at -1, so a position of 0 or more proves that a progress event has reached the bar.
    std::int64_t position = -1;
    int moves = 0;
};

// Records what the check tells, handed to the UI thread in order as the driver's events are, never
// waited for: the status and maxima as lines, the moves on the bar.
class FakeDriver final : public RunView {
public:
    bool StopRequested() const override { return stop; }
    // The event is captured by value because the closure runs after Post has returned. The closure
    // also holds this driver's address, so the driver must outlive the posted calls.
    void Post(RunEvent event, bool) override {
        platform::PostToUiThread([this, event] { Take(event); });
    }
    // Goes through the platform's message box, where a BoxRecorder in the test can pick it up.
    void Report(const RunNotice& notice) override {
        platform::MessageBox(notice.text, notice.caption, notice.icon);
    }
    QString StatusText(int) const override { return QString(); }

    // A plain bool is enough: a test sets it before the check's thread starts and leaves it alone
    // afterwards.
    bool stop = false;
    // Filled on the UI thread by Take. Read it only after the posted events have been served, or
    // lines will be missing.
    QStringList applied;
    Bar bar;

private:
    void Take(const RunEvent& event) {
        EXPECT_TRUE(platform::IsUiThread());
        if (const auto* status = std::get_if<StatusEvent>(&event)) {
            applied << (status->status == RunStatus::Cleared
                            ? QStringLiteral("caption ''")
                            : QStringLiteral("status %1").arg(StatusTextNumber(status->status)));
        } else if (const auto* progress = std::get_if<RunProgress>(&event)) {
            EXPECT_EQ(progress->phase, RunProgress::Phase::Check);
            // An event with a new total is logged as a maximum and does not move the bar; later
            // events with the same total do. With 14 entries the first event gives "max 14,
            // position 0", and the following ones only change bar.
            if (progress->runTotal != max_) {
                max_ = progress->runTotal;
                applied << QStringLiteral("max %1, position %2").arg(max_).arg(progress->runBytes);
            } else {
                bar.position = progress->runBytes;
                ++bar.moves;
            }
        }
    }

    // No real total is -1, so even an empty list, with total 0, gets its "max 0" line.
    std::int64_t max_ = -1;
};

// Runs the check on a thread of its own, as the driver does, while this thread serves the window calls;
// the entries to fetch.
std::vector<File> RunCheck(FakeDriver& driver, const std::vector<File>& files, int quick, double stored,
                           int workers) {
    // Set after toFetch is assigned, so the wait below cannot end before the result is there.
    std::atomic<bool> done = false;
    std::vector<File> toFetch;
    std::thread thread([&] {
        toFetch = CheckFiles(driver, files, quick, stored, workers);
        done = true;
    });
    platform::WaitServingUiCalls([&] { return done.load(); });
    thread.join();
    // Events posted just before the check ended may still be queued; without this the closing
    // lines could be missing from the driver.
    QCoreApplication::processEvents();
    return toFetch;
}

// The sizes are those the entries declare, not the lengths of the files on disk.
std::int64_t Bytes(const std::vector<File>& files) {
    std::int64_t bytes = 0;
    for (const File& f : files)
        bytes += f.size;
    return bytes;
}

QString Md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The inverse of TimestampValue: 1.0 becomes 0x3ff0000000000000, the form in which a File holds
// its timestamp.
std::uint64_t Bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

QStringList Paths(const std::vector<File>& files) {
    QStringList out;
    for (const File& f : files)
        out << f.path;
    return out;
}

// Gives each test its own folder as the current one, with a Data subfolder in it. A failed
// assertion in SetUp skips the test body, so no test writes its files elsewhere.
class LocalCheck : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("Data")));
    }
    // Leaves the folder before the member dir is destroyed and removes it from disk.
    void TearDown() override { QDir::setCurrent(previous); }

    // An entry whose local file (unless missing) holds content that matches the digest or not.
    enum Local { Missing, Matching, Different };
    File Entry(const QString& path, Local local, double timestamp, bool critical = false, bool once = false) {
        // The digest is taken from this content in all three cases. Different writes other bytes
        // under the same name, so only the file on disk disagrees with the entry.
        const QByteArray content = path.toUtf8() + " content";
        if (local != Missing) {
            // Entries use '\\' as separator; the file has to be created under the disk's '/'.
            QFile f(QString(path).replace(u'\\', u'/'));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(local == Matching ? content : QByteArray("something else"));
        }
        // Call n declares 2^n bytes, counting from 0. A braced list evaluates its elements from
        // left to right, so the sizes follow the order in which a test writes its entries.
        const std::int64_t size = std::int64_t{1} << nextSize++;
        return File(critical, once, path, Md5(content), size, Bits(timestamp));
    }

    QTemporaryDir dir;
    QString previous;
    int nextSize = 0;
};

TEST_F(LocalCheck, QuickFullCriticalAndOnceDecisions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The stored timestamp is 2.0, so the values lie below, at and above it. NaN compares false
    // with everything, and the expected lists show that quick mode then counts the entry as newer.
    // An existing once file is left alone even when it is critical and differs.
    const std::vector<File> input = {
        Entry(QStringLiteral("Data\\old_different"), Different, 1.0),             // size 1
        Entry(QStringLiteral("Data\\equal_different"), Different, 2.0),           // 2
        Entry(QStringLiteral("Data\\newer_matching"), Matching, 3.0),             // 4
        Entry(QStringLiteral("nan_matching"), Matching, nan),                     // 8
        Entry(QStringLiteral("crit_different"), Different, 0.0, true),            // 16
        Entry(QStringLiteral("crit_matching"), Matching, 5.0, true),              // 32
        Entry(QStringLiteral("once_different"), Different, 9.0, false, true),     // 64
        Entry(QStringLiteral("once_missing"), Missing, 0.0, false, true),         // 128
        Entry(QStringLiteral("missing"), Missing, 0.0),                           // 256
        Entry(QStringLiteral("Data"), Missing, 0.0),                              // 512, a folder
        Entry(QStringLiteral("crit_once_different"), Different, 0.0, true, true), // 1024
    };
    // Empty released files: absent, present and empty, present with content (an old timestamp each).
    std::vector<File> withZero = input;
    for (const char* name : {"zero_empty", "zero_filled"}) {
        QFile f(QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The string_view makes this compare the text; two plain pointers would compare addresses.
        f.write(name == std::string_view("zero_filled") ? "x" : "");
    }
    // Index 9 is the "Data" entry, so the three go in before it. They are built without Entry, so
    // the other sizes stay as noted above.
    withZero.insert(withZero.begin() + 9, {File(false, false, QStringLiteral("zero"), Md5(""), 0, 0),
                                           File(false, false, QStringLiteral("zero_empty"), Md5(""), 0, 0),
                                           File(false, false, QStringLiteral("zero_filled"), Md5(""), 0, 0)});

    struct Case {
        int quick;
        QStringList fetched;
        std::int64_t total;
    };
    // Critical entries are swapped to the front of the whole list before anything is filtered.
    // crit_once_different trades places with newer_matching, the third entry, which therefore
    // comes last in the quick list, after "Data". A full check leaves newer_matching out because
    // its digest matches, and fetches the two older files that quick mode trusted.
    const Case cases[] = {
        {1,
         {QStringLiteral("crit_different"), QStringLiteral("nan_matching"), QStringLiteral("once_missing"),
          QStringLiteral("missing"), QStringLiteral("zero"), QStringLiteral("zero_filled"),
          QStringLiteral("Data"), QStringLiteral("Data\\newer_matching")},
         16 + 8 + 128 + 256 + 512 + 4},
        {0,
         {QStringLiteral("crit_different"), QStringLiteral("Data\\old_different"),
          QStringLiteral("Data\\equal_different"), QStringLiteral("once_missing"), QStringLiteral("missing"),
          QStringLiteral("zero"), QStringLiteral("zero_filled"), QStringLiteral("Data")},
         16 + 1 + 2 + 128 + 256 + 512},
    };
    for (const Case& c : cases) {
        for (int workers : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << "quick " << c.quick << ", workers " << workers);
            FakeDriver driver;
            const std::vector<File> toFetch = RunCheck(driver, withZero, c.quick, 2.0, workers);
            // The same order is expected for 1, 2 and 5 workers, so the result must not depend on
            // which worker finishes first.
            EXPECT_EQ(Paths(toFetch), c.fetched);
            EXPECT_EQ(Bytes(toFetch), c.total);
            EXPECT_EQ(driver.applied,
                      (QStringList{QStringLiteral("status 1"), QStringLiteral("max 14, position 0"),
                                   QStringLiteral("caption ''")}));
            EXPECT_GT(driver.bar.moves, 0);
            EXPECT_GE(driver.bar.position, 0);
            EXPECT_LE(driver.bar.position, 14);
        }
    }
}

// Where an entry gives a SHA-256, it alone decides: a matching MD5 does not make a file current.
TEST_F(LocalCheck, Sha256DecidesWhereGiven) {
    const auto sha256 = [](const char* text) {
        return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    };
    std::vector<File> files = {Entry(QStringLiteral("both_match"), Matching, 1.0),
                               Entry(QStringLiteral("md5_only_matches"), Matching, 1.0),
                               Entry(QStringLiteral("sha_matches_md5_not"), Matching, 1.0)};
    SetSha256(files[0], sha256("both_match content"));
    SetSha256(files[1], sha256("other content"));
    SetSha256(files[2], sha256("sha_matches_md5_not content"));
    // Wipes the MD5 so that only the SHA-256 can match; the file must still count as current. The
    // second entry is the reverse: its MD5 matches, its SHA-256 belongs to other text, and it is
    // fetched.
    files[2].hash.fill(0);
    FakeDriver driver;
    EXPECT_EQ(Paths(RunCheck(driver, files, 0, 0.0, 2)), QStringList({QStringLiteral("md5_only_matches")}));
}

TEST_F(LocalCheck, CriticalEntriesMoveToTheFront) {
    std::vector<File> files = {
        Entry(QStringLiteral("a"), Missing, 0), Entry(QStringLiteral("C1"), Missing, 0, true),
        Entry(QStringLiteral("b"), Missing, 0), Entry(QStringLiteral("C2"), Missing, 0, true),
        Entry(QStringLiteral("c"), Missing, 0),
    };
    FakeDriver driver;
    // C1 trades places with a, giving C1 a b C2 c; then C2 trades with a, giving C1 C2 b a c.
    const std::vector<File> toFetch = RunCheck(driver, files, 1, 0, 2);
    // Swapped into place one by one, so the ordinary entries do not keep their order.
    EXPECT_EQ(Paths(toFetch), (QStringList{QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("b"),
                                           QStringLiteral("a"), QStringLiteral("c")}));
    // 1 + 2 + 4 + 8 + 16: each of the five entries is returned exactly once.
    EXPECT_EQ(Bytes(toFetch), 31);
}

TEST_F(LocalCheck, AllCurrentOrEmptyLeavesNothing) {
    for (int n : {0, 3}) {
        std::vector<File> files;
        // 0.5 lies below the stored 1.0, so in quick mode it is enough that the file exists.
        for (int i = 0; i < n; ++i)
            files.push_back(Entry(QStringLiteral("f%1").arg(i), Matching, 0.5));
        FakeDriver driver;
        EXPECT_TRUE(RunCheck(driver, files, 1, 1.0, 4).empty());
        ASSERT_GE(driver.applied.size(), 2);
        EXPECT_EQ(driver.applied[0], QStringLiteral("status 1"));
        EXPECT_EQ(driver.applied[1], QStringLiteral("max %1, position 0").arg(n));
    }
}

TEST_F(LocalCheck, StopRequestChecksNothing) {
    const std::vector<File> files = {Entry(QStringLiteral("a"), Matching, 0),
                                     Entry(QStringLiteral("C"), Missing, 0, true)};
    FakeDriver driver;
    driver.stop = true;
    // The missing critical entry would be fetched in a normal run, so an empty result shows that
    // the stop came first.
    EXPECT_TRUE(RunCheck(driver, files, 0, 0, 2).empty());
    EXPECT_TRUE(driver.applied.isEmpty());
    EXPECT_EQ(driver.bar.moves, 0);
}

TEST_F(LocalCheck, UnreadableFileIsReportedAndFetchedOnlyWhenHashed) {
    // A socket exists but cannot be opened (ENXIO).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name is relative to the test's folder, which keeps it short enough for the small fixed
    // array sun_path. Binding creates the socket file under Data.
    std::strcpy(address.sun_path, "Data/sock");
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (int quick : {1, 0}) {
        BoxRecorder boxes;
        // The timestamp equals the stored 1.0, which quick mode counts as current.
        std::vector<File> files = {File(false, false, QStringLiteral("Data\\sock"), Md5(""), 7, Bits(1.0))};
        FakeDriver driver;
        const std::vector<File> toFetch = RunCheck(driver, files, quick, 1.0, 2);
        if (quick) {
            // Quick mode trusts the timestamp and never opens the file.
            EXPECT_TRUE(toFetch.empty());
            EXPECT_TRUE(boxes.Boxes().isEmpty());
        } else {
            EXPECT_EQ(Paths(toFetch), (QStringList{QStringLiteral("Data\\sock")}));
            // The caption is the error code, 6 for ENXIO on Linux. The failed open does not end
            // the check: the entry is still returned.
            EXPECT_EQ(boxes.Boxes(), QStringList{QStringLiteral("[6] Data\\sock")});
        }
    }
    ::close(fd);
}

// The workers never wait for the window: a full check ends while the UI thread is busy elsewhere, the bar
// is not moved once per entry, and once the window gets to it the bar shows the whole list checked.
TEST_F(LocalCheck, WorkersNeverWaitForTheWindow) {
    constexpr int kEntries = 1000;
    std::vector<File> files;
    for (int i = 0; i < kEntries; ++i) {
        // Without the reset, Entry would shift by up to 999 bits, far beyond a 64-bit integer.
        nextSize = 0; // every entry of size 1
        files.push_back(Entry(QStringLiteral("Data\\f%1").arg(i), Matching, 0.0));
    }

    FakeDriver driver;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::vector<File> toFetch;
    std::thread thread([&] {
        // Called directly, not through RunCheck, because RunCheck would serve the UI calls this
        // test wants left unserved.
        toFetch = CheckFiles(driver, files, 0, 0.0, 2);
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool endedUnserved = false;
    {
        std::unique_lock lock(mutex);
        // Only a hang guard: a check of a thousand small files takes a fraction of this.
        endedUnserved = changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    EXPECT_TRUE(endedUnserved) << "the check waited for the UI thread";
    // Runs after the verdict is taken. A check that did wait for the UI thread is served here and
    // can finish, so the join below does not hang.
    platform::WaitServingUiCalls([&] {
        std::lock_guard lock(mutex);
        return done;
    });
    thread.join();

    EXPECT_TRUE(toFetch.empty());
    EXPECT_EQ(driver.applied,
              (QStringList{QStringLiteral("status 1"), QStringLiteral("max %1, position 0").arg(kEntries),
                           QStringLiteral("caption ''")}));
    EXPECT_EQ(driver.bar.position, kEntries);
    EXPECT_GE(driver.bar.moves, 1);
    // Fewer than 250 moves for 1000 entries, which rules out one posted event per entry.
    EXPECT_LT(driver.bar.moves, kEntries / 4);
}

TEST(LogicalProcessors, AtLeastOne) {
    EXPECT_GE(LogicalProcessors(), 1);
}

} // namespace
