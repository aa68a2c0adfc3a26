/*
 * Drives the download sink with bzip2 streams joined into one reply, and checks the files on disk,
 * the message boxes, the progress events and the result. A test names the expected records with
 * Begin, then Feed hands over the reply in chunks of a given size and returns whether the sink
 * accepted it. The streams must come in record order, since nothing between them names a file.
 * Boxes and counters carry over from one Begin to the next within a test, so some tests compare
 * differences or clear them. Several tests provoke real system errors and put the process state
 * back before they check.
 */
#include "tests/engine/SinkFixture.h"

#include "engine/ProgressTexts.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Three kinds of content: 100000 noise bytes, a long run that compresses to very little but ends
// differently, and a text of five bytes.
const std::string kA = NoiseBytes(100000, 1);
const std::string kB = std::string(300000, 'b') + "tail";
const std::string kC = "hello";

class Sink : public DriverFixture {
protected:
    std::string ThreeFiles() { return Bzip2(kA) + Bzip2(kB) + Bzip2(kC); }
    void BeginThree() {
        Begin({Record(QStringLiteral("a.bin"), kA), Record(QStringLiteral("b.txt"), kB),
               Record(QStringLiteral("c.txt"), kC)});
    }
};

// The iterator's own descriptor is counted too. It adds the same amount to each call, so only
// differences between two counts mean anything.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// One reply with the streams of three files, cut into chunks of every interesting size: single bytes,
// odd sizes that put stream boundaries inside chunks, the library's usual sizes, all at once.
TEST_F(Sink, OneReplyCarriesThreeFilesWhateverTheChunking) {
    const std::size_t chunkings[] = {1, 7, 1000, 16384, 65536, 1 << 20};
    for (std::size_t chunk : chunkings) {
        SCOPED_TRACE(chunk);
        // From the second chunk size on, the files of the previous pass already exist, so this
        // also covers replacing them.
        BeginThree();
        const std::string reply = ThreeFiles();
        ASSERT_TRUE(Feed(reply, chunk));
        EXPECT_EQ(ReadWholeFile("a.bin"), kA);
        EXPECT_EQ(ReadWholeFile("b.txt"), kB);
        EXPECT_EQ(ReadWholeFile("c.txt"), kC);
        EXPECT_EQ(CurrentIndex(), 3u); // every entry
        EXPECT_FALSE(sink.FileOpen());
        // Received counts compressed bytes as they came in, not the decoded bytes written to disk.
        EXPECT_EQ(sink.Received(), static_cast<std::int64_t>(reply.size()));
        EXPECT_TRUE(sink.LastResult().Ok());
    }
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(sink.FailedFiles(), 0);
    // The front end followed along: each file's name as it came, the last one whole, the step's bytes.
    EXPECT_EQ(host.LastStatus(), RunStatus::Downloading);
    EXPECT_EQ(host.StatusLine(), QStringLiteral("Downloading c.txt"));
    for (const char* name : {"a.bin", "b.txt", "c.txt"}) {
        EXPECT_TRUE(std::any_of(host.statuses.begin(), host.statuses.end(), [name](const StatusEvent& e) {
            return e.status == RunStatus::Downloading && e.name == QLatin1String(name);
        })) << name;
    }
    const RunProgress last = host.LastProgress(RunProgress::Phase::Fetch);
    EXPECT_EQ(last.runBytes, sink.Received());
    EXPECT_EQ(last.runTotal, plan.TotalBytes());
    // Searched from the end for the newest event with a file figure; a negative fileBytes means
    // that the event carries none. The 5 expected below is the length of "hello".
    const auto lastFile = std::find_if(host.progress.rbegin(), host.progress.rend(),
                                       [](const RunProgress& p) { return p.fileBytes >= 0; });
    ASSERT_NE(lastFile, host.progress.rend());
    EXPECT_EQ(lastFile->fileBytes, 5);
    EXPECT_EQ(lastFile->fileSize, 5);
}

// The reply holds two streams for three records. The sink has to step over the empty record by
// itself, or the stream of c.txt would be taken for zero.txt. No empty file is created, yet the
// index still ends past all three records.
TEST_F(Sink, RecordOfSizeZeroHasNoStream) {
    Begin({Record(QStringLiteral("a.bin"), kA), Record(QStringLiteral("zero.txt"), ""),
           Record(QStringLiteral("c.txt"), kC)});
    ASSERT_TRUE(Feed(Bzip2(kA) + Bzip2(kC), 4096));
    EXPECT_EQ(ReadWholeFile("c.txt"), kC);
    EXPECT_FALSE(fs::exists("zero.txt"));
    EXPECT_EQ(CurrentIndex(), 3u);
}

// The same name is sent once as first and once as second record. Only in first place is it written
// beside the program with ".new" added; in second place it gets its plain name.
TEST_F(Sink, RunningExecutablesNameGetsNewSuffixOnlyAsFirstRecord) {
    const QString self = platform::ExecutableName();
    Begin({Record(self, kC), Record(QStringLiteral("x.txt"), kA)});
    ASSERT_TRUE(Feed(Bzip2(kC) + Bzip2(kA), 65536));
    EXPECT_EQ(ReadWholeFile(self.toStdString() + ".new"), kC);
    EXPECT_FALSE(fs::exists(self.toStdString()));

    Begin({Record(QStringLiteral("x.txt"), kA), Record(self, kC)});
    ASSERT_TRUE(Feed(Bzip2(kA) + Bzip2(kC), 65536));
    EXPECT_EQ(ReadWholeFile(self.toStdString()), kC);
}

// A reply that is text instead of a bzip2 stream is kept word for word for the caller. It counts
// as no received bytes and shows no box.
TEST_F(Sink, TextReplyIsKeptAndFailsTheRequest) {
    BeginThree();
    const std::string text = "Missing a.bin.bz2";
    EXPECT_FALSE(Feed(text, text.size()));
    EXPECT_EQ(sink.LastResult().data, SinkResult::Data::ServerReply);
    EXPECT_EQ(sink.LastResult().serverReply, QString::fromStdString(text));
    EXPECT_EQ(sink.Received(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());

    // Asked again from the same file, the sink starts over cleanly: the first attempt's file and decoder
    // are released, not leaked.
    const int descriptors = OpenDescriptors();
    ASSERT_TRUE(Feed(ThreeFiles(), 16384));
    EXPECT_EQ(ReadWholeFile("a.bin"), kA);
    EXPECT_EQ(ReadWholeFile("c.txt"), kC);
    // The failed attempt still held one descriptor when the first count was taken. The retry has
    // to release that one and close its own, so the count drops by exactly one; a leak would leave
    // it unchanged.
    EXPECT_EQ(OpenDescriptors(), descriptors - 1);
}

TEST_F(Sink, TextAfterACompleteFileCountsTheBytesBeforeIt) {
    BeginThree();
    const std::string first = Bzip2(kA);
    const std::string reply = first + "Missing b.txt.bz2";
    EXPECT_FALSE(Feed(reply, reply.size()));
    EXPECT_EQ(sink.LastResult().data, SinkResult::Data::ServerReply);
    // Only the finished stream counts, not the text behind it. The index now stands at b.txt, so
    // the retry sends just the last two streams, without a new Begin.
    EXPECT_EQ(sink.Received(), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(CurrentIndex(), 1u);
    EXPECT_EQ(ReadWholeFile("a.bin"), kA);
    // The retry from b.txt continues the step.
    ASSERT_TRUE(Feed(Bzip2(kB) + Bzip2(kC), 65536));
    EXPECT_EQ(ReadWholeFile("b.txt"), kB);
    EXPECT_EQ(CurrentIndex(), 3u);
}

// All three records are complete before the extra bytes are met, so c.txt stays on disk although
// the request fails. The -2 in the caption is bzlib's BZ_PARAM_ERROR, and the box text ends with
// the surplus bytes.
TEST_F(Sink, BytesAfterTheLastStreamFailWithParamError) {
    BeginThree();
    EXPECT_FALSE(Feed(ThreeFiles() + "trailing", 1 << 20));
    EXPECT_EQ(ReadWholeFile("c.txt"), kC);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("BZ_Error: -2"));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::None);
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("trailing")));
}

// Each way a reply fails reaches the caller as its own kind; only what the sink tells itself is told.
TEST_F(Sink, FailedRepliesSayHowTheyFailed) {
    using enum SinkResult::Data;
    const std::string three = ThreeFiles();
    std::string corrupt = three;
    // Flips four bits halfway through the first stream, so its header stays readable and the
    // damage is met while decoding.
    corrupt[Bzip2(kA).size() / 2] ^= 0x55;
    struct Case {
        const char* label;
        std::string reply;
        SinkResult::Data data;
        std::size_t boxes;
    };
    // "cut" loses its last ten bytes inside the third stream. "bomb" holds a valid stream for
    // b.txt that decodes to four bytes more than its record allows. Only the two Failed cases show
    // a box; the others leave the telling to the caller.
    const Case cases[] = {
        {"whole", three, Ok, 0},
        {"text", "Missing a.bin.bz2", ServerReply, 0},
        {"cut", three.substr(0, three.size() - 10), Cut, 0},
        {"bomb", Bzip2(kA) + Bzip2(kB + "more") + Bzip2(kC), SizeExceeded, 0},
        {"corrupt", corrupt, Failed, 1},
        {"trailing", three + "trailing", Failed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Boxes pile up over the cases, so each case is judged by the difference.
        const std::size_t before = boxes.Boxes().size();
        BeginThree();
        EXPECT_EQ(Feed(c.reply, 4096), c.data == Ok);
        EXPECT_EQ(sink.LastResult().data, c.data);
        // The text must be empty for every other kind, which also shows that the reply of the
        // "text" case does not linger.
        EXPECT_EQ(sink.LastResult().serverReply,
                  c.data == ServerReply ? QString::fromStdString(c.reply) : QString());
        EXPECT_EQ(boxes.Boxes().size() - before, c.boxes);
        // A failed reply can leave its file open, as the text case does, so it is closed before
        // the next case begins.
        sink.CloseFile();
    }
}

// The damage is in the stream of a.bin, so b.txt is never started although its bytes are in the
// same reply. The -4 is bzlib's BZ_DATA_ERROR.
TEST_F(Sink, CorruptStreamClosesThePartialFile) {
    BeginThree();
    std::string reply = ThreeFiles();
    reply[Bzip2(kA).size() / 2] ^= 0x55;
    EXPECT_FALSE(Feed(reply, 4096));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("BZ_Error: -4"));
    EXPECT_FALSE(sink.FileOpen());
    // Neither the broken bytes nor their working file stay.
    EXPECT_FALSE(fs::exists("a.bin"));
    EXPECT_FALSE(fs::exists(".a.bin.vendaria-part"));
    EXPECT_FALSE(fs::exists("b.txt"));
}

// Files marked executable get their run bits once written and checked; a file whose digest did not match
// is not kept at all, and an unmarked one gets none.
TEST_F(Sink, MarkedFilesBecomeExecutableOnlyWhenTheirDigestMatched) {
    File good = Record(QStringLiteral("bin\\tool"), kA);
    File bad = Record(QStringLiteral("bin\\broken"), kB);
    File plain = Record(QStringLiteral("bin\\plain"), kC);
    good.executable = bad.executable = true;
    // Only the expected digest is altered. The stream itself decodes without error, so nothing but
    // the digest check can reject this file.
    bad.hash[0] ^= 1;
    QDir().mkpath(QStringLiteral("bin"));
    Begin({good, bad, plain});
    ASSERT_TRUE(Feed(Bzip2(kA) + Bzip2(kB) + Bzip2(kC), 1000));
    auto mode = [](const char* path) {
        struct stat info {};
        EXPECT_EQ(::stat(path, &info), 0) << path;
        return info.st_mode & 0777;
    };
    // Whoever may read it may run it; the rest keep no run bit (whatever the umask made of the rest).
    EXPECT_EQ(mode("bin/tool") & 0111, (mode("bin/tool") & 0444) >> 2);
    // Shifting the read bits right by two gives the run bits of the same classes: mode 0644 has
    // 0444, which becomes 0111, so 0755 is expected. A file with neither read nor run bits would
    // pass that comparison too; this line rules it out.
    EXPECT_NE(mode("bin/tool") & 0100, 0u);
    EXPECT_FALSE(fs::exists("bin/broken"));
    EXPECT_EQ(mode("bin/plain") & 0111, 0u);
    EXPECT_EQ(sink.FailedFiles(), 1);
}

TEST_F(Sink, DigestMismatchIsReportedOnceAndTheNextFileFollows) {
    File a = Record(QStringLiteral("a.bin"), kA);
    a.hash[0] ^= 1;
    Begin({a, Record(QStringLiteral("b.txt"), kB), Record(QStringLiteral("c.txt"), kC)});
    // A wrong digest costs only that one file: the reply as a whole is still accepted and the
    // files behind it are written.
    ASSERT_TRUE(Feed(ThreeFiles(), 16384));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Hashes mismatch!"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("a.bin"));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
    EXPECT_FALSE(fs::exists("a.bin"));
    EXPECT_EQ(ReadWholeFile("c.txt"), kC);
    EXPECT_EQ(sink.FailedFiles(), 1);
}

// bzip2's own sample files, compressed by others, decode to their reference bytes.
TEST_F(Sink, DecodesTheLibrarysSampleVectors) {
    const std::string data = VENDARIA_TESTDATA_DIR;
    for (const char* name : {"sample1", "sample2", "sample3"}) {
        SCOPED_TRACE(name);
        const std::string reference = ReadWholeFile(data + "/bzip2/" + name + ".ref");
        // Size and digest of the record come from the reference file, so the sink checks the
        // decoded bytes against it before the comparison below does.
        Begin({Record(QString::fromLatin1(name) + QStringLiteral(".out"), reference)});
        ASSERT_TRUE(Feed(ReadWholeFile(data + "/bzip2/" + name + ".bz2"), 16384));
        EXPECT_EQ(ReadWholeFile(std::string(name) + ".out"), reference);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A game path with "\\" lands at its "/" path, through the platform's file calls and through the sink above
// them.
TEST_F(Sink, BackslashPathsReachTheDiskWithSlashes) {
    struct Case {
        const char* way;
        const char* folder;
        // A failing ASSERT inside these functions leaves only the function, so the checks after
        // the call still run.
        std::function<void()> write;
    };
    const Case cases[] = {
        {"platform calls", "plat/sub",
         [] {
             ASSERT_TRUE(platform::CreateDirectories(QStringLiteral("plat\\sub")));
             const platform::FileHandle f = platform::CreateFileForWrite(QStringLiteral("plat\\sub\\f.txt"));
             ASSERT_NE(f, platform::kInvalidFile);
             EXPECT_EQ(platform::WriteFile(f, kC.data(), static_cast<std::int64_t>(kC.size())),
                       static_cast<std::int64_t>(kC.size()));
             EXPECT_TRUE(platform::CloseFile(f));
             // FileExists is true for files only; a folder at that path does not count.
             EXPECT_FALSE(platform::FileExists(QStringLiteral("plat\\sub")));
             EXPECT_TRUE(platform::DirectoryExists(QStringLiteral("plat\\sub")));
         }},
        {"download sink", "data/sub",
         [this] {
             QDir().mkpath(QStringLiteral("data/sub"));
             Begin({Record(QStringLiteral("data\\sub\\f.txt"), kC)});
             ASSERT_TRUE(Feed(Bzip2(kC), 100));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        c.write();
        const std::string file = std::string(c.folder) + "/f.txt";
        EXPECT_TRUE(platform::FileExists(QString::fromStdString(file)));
        EXPECT_EQ(ReadWholeFile(file), kC);
    }
}

TEST_F(Sink, NothingIsWrittenOutsideTheGameFolder) {
    QDir().mkpath(QStringLiteral("inner"));
    // Working one level down keeps the parent inside the test's own folder, where an escaped file
    // could be seen.
    QDir::setCurrent(QStringLiteral("inner"));
    Begin({Record(QStringLiteral("..\\evil.txt"), kC)});
    EXPECT_FALSE(Feed(Bzip2(kC), 100));
    // Here the escaping path is the second record, so it is met in the middle of a reply, after
    // ok.txt.
    Begin({Record(QStringLiteral("ok.txt"), kC), Record(QStringLiteral("../evil.txt"), kC)});
    EXPECT_FALSE(Feed(Bzip2(kC) + Bzip2(kC), 100));
    // Back in the parent, "evil.txt" names the very place that "../evil.txt" meant from inside.
    QDir::setCurrent(QStringLiteral(".."));
    EXPECT_FALSE(fs::exists("evil.txt"));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, QString::number(EINVAL));
    EXPECT_EQ(shown[1].text, QStringLiteral("../evil.txt"));
}

TEST_F(Sink, FirstFileThatIsAFolderShowsItsPath) {
    QDir().mkpath(QStringLiteral("taken.dat"));
    Begin({Record(QStringLiteral("taken.dat"), kC)});
    EXPECT_FALSE(Feed(Bzip2(kC), 100));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("taken.dat"));
    EXPECT_EQ(shown[0].caption, QString::number(EISDIR));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::Error);
}

// A running program cannot be overwritten: the player is told the file is in use.
TEST_F(Sink, FirstFileInUseShowsTheFileInUseText) {
    fs::copy_file("/bin/sleep", "game.bin");
    // Run permission lets the copy start, and write permission makes sure that the later refusal
    // comes from the file being busy, not from its mode.
    fs::permissions("game.bin", fs::perms::owner_all);
    pid_t child = 0;
    char program[] = "./game.bin";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    // Busy once the child runs the copy.
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    // Waits up to about five seconds (500 times 10 ms). A failed read_symlink gives an empty path,
    // which does not match, so the loop just tries again.
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (fs::read_symlink(exe, error).filename() == "game.bin")
            break;
        usleep(10000);
    }
    Begin({Record(QStringLiteral("game.bin"), kC)});
    EXPECT_FALSE(Feed(Bzip2(kC), 100));
    // The child is ended and reaped before the box checks, so a failing ASSERT there cannot leave
    // it running.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QString::number(ETXTBSY));
    EXPECT_EQ(shown[0].text, ShippedText(11));
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("FILE IN USE!")));
}

// The first record makes a.txt a file, and the second then needs it as a folder, hence ENOTDIR.
// Unlike a failure on the first file, this box carries no icon.
TEST_F(Sink, FollowingFileThatCannotBeCreatedFailsAfterTheFinishedOnes) {
    Begin({Record(QStringLiteral("a.txt"), kC), Record(QStringLiteral("a.txt\\b.txt"), kC)});
    EXPECT_FALSE(Feed(Bzip2(kC) + Bzip2(kC), 1 << 20));
    EXPECT_EQ(ReadWholeFile("a.txt"), kC);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("a.txt\\b.txt"));
    EXPECT_EQ(shown[0].caption, QString::number(ENOTDIR));
    EXPECT_EQ(shown[0].icon, platform::MbIcon::None);
}

// A write that fails names the file and says what the system said, in its own words: the size limit of
// the process, and a real full disk (a small tmpfs).
TEST_F(Sink, FailedWriteNamesTheFileAndTheSystemsReason) {
    struct Case {
        const char* name;
        QString path;
        int error;
    };
    const Case cases[] = {
        {"the file size limit", QStringLiteral("big.bin"), EFBIG},
        {"a full disk", QStringLiteral("full/big.bin"), ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one box, so those of the case before are dropped.
        boxes.Clear();
        if (c.error == ENOSPC) {
            ASSERT_TRUE(QDir().mkpath(QStringLiteral("full")));
            // 64 KB is less than the 100000 bytes of the file, so the write must run out of space.
            // Mounting needs privileges; without them the test is skipped here, after the size
            // limit case has run.
            if (mount("tmpfs", "full", "tmpfs", 0, "size=64k") != 0)
                GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        }
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with EFBIG instead.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (c.error == EFBIG) {
            struct rlimit small = saved;
            // Only the soft limit is lowered, to 1000 bytes. The hard limit stays, so the process
            // may raise the soft one again afterwards.
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        Begin({Record(c.path, kA)});
        const bool accepted = Feed(Bzip2(kA), 1 << 20);
        // Restored before any check, because the limit holds for every file the process writes and
        // an ASSERT would leave the function early.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        if (c.error == ENOSPC)
            umount2("full", MNT_DETACH);
        EXPECT_FALSE(accepted);
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text,
                  c.path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(c.error)));
        EXPECT_EQ(shown[0].caption, QString::number(c.error));
    }
}

TEST_F(Sink, SpeedIsSampledAboutOnceASecond) {
    BeginThree();
    // Moves the start of the sample two seconds into the past, so the first bytes already complete
    // an interval without waiting.
    sink.SetSampleStart(platform::CounterNow() - 2 * platform::CounterFrequency());
    std::string reply = ThreeFiles();
    const std::string head = reply.substr(0, 50000);
    // The false keeps the reply open: the head ends inside a stream, and a finished reply would be
    // judged as cut there.
    ASSERT_TRUE(Feed(head, head.size(), false));
    const auto sampled = [this] {
        return std::count_if(host.progress.begin(), host.progress.end(),
                             [](const RunProgress& p) { return p.speed >= 0; });
    };
    ASSERT_EQ(sampled(), 1);
    // About 50000 bytes over about two seconds.
    const auto speed = std::find_if(host.progress.begin(), host.progress.end(), [](const RunProgress& p) {
                           return p.speed >= 0;
                       })->speed;
    // 50000 bytes over two seconds give about 25000 a second. The wide bounds leave room for a
    // slow machine.
    EXPECT_GT(speed, 5000);
    EXPECT_LT(speed, 50000);
    // Within the same second no new figure.
    ASSERT_TRUE(Feed(reply.substr(50000), reply.size()));
    EXPECT_EQ(sampled(), 1);
}

} // namespace
