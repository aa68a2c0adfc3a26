// The release tool against real folders: the manifest's bytes, the .bz2 files (read back by the bzip2
// tool), the incremental rules and the names it refuses.
#include "formats/Manifest.h"
#include "platform/ResourceBundle.h"
#include "tests/server/ReleaseFolders.h"
#include "tools/release/Bz2Compress.h"
#include "tools/release/ReleaseBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Bunzip(const QString& path) {
    QProcess bzip2;
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-dc"), path});
    bzip2.waitForFinished();
    EXPECT_EQ(bzip2.exitCode(), 0) << path.toStdString();
    return bzip2.readAllStandardOutput();
}

QByteArray Md5sum(const QString& path) {
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {path});
    md5sum.waitForFinished();
    return md5sum.readAllStandardOutput().left(32);
}

QByteArray Sha256sum(const QString& path) {
    QProcess sha256sum;
    sha256sum.start(QStringLiteral("sha256sum"), {path});
    sha256sum.waitForFinished();
    return sha256sum.readAllStandardOutput().left(64);
}

// Every file below a folder with its contents, to show that a refused run changed nothing.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        if (QFileInfo(path).isDir()) {
            files.insert(name + QLatin1Char('/'), {});
            for (auto [inner, bytes] : Snapshot(path).asKeyValueRange()) {
                files.insert(name + QLatin1Char('/') + inner, bytes);
            }
        } else {
            files.insert(name, Read(path));
        }
    }
    return files;
}

// A launcher file that carries a settings record, as the kit leaves it.
QByteArray StampedLauncher(const QByteArray& program) {
    platform::ResourceBundle bundle;
    bundle.Put(10, platform::ResourceId::Number(64832), QByteArray("settings"));
    return program + bundle.Serialize();
}

double Seconds(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

class ReleaseTest : public ReleaseFolders {
protected:
    // The manifest as the launcher reads it.
    ManifestSet Parsed(File& self) {
        QByteArray bytes = Read(Out(QStringLiteral("files.xml")));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        ManifestSet set;
        EXPECT_TRUE(ParseManifest(buffer, set, self));
        return set;
    }
};

TEST_F(ReleaseTest, WritesTheCanonicalManifestAndOneBzip2StreamPerFile) {
    Write(Game(QStringLiteral("a&b.txt")), "hello");
    Write(Game(QStringLiteral("data/x.dat")), "");
    Write(Game(QStringLiteral("data/Ünï.bin")), QByteArray(200000, 'z'));
    Write(Game(QStringLiteral("Patcher")), StampedLauncher("new launcher"));
    ReleaseOptions options;
    options.format = ReleaseFormat::Bz2; // the .bz2 layout alone; packs are tested below
    options.critical << QStringLiteral("data/*.dat");
    options.once << QStringLiteral("a&b.txt");
    options.self = Game(QStringLiteral("Patcher"));
    const ReleaseSummary summary = Release(1e9, options);
    EXPECT_EQ(summary.entries, 4); // the self entry counts as one
    EXPECT_EQ(summary.compressed, 4);
    EXPECT_EQ(summary.unchanged, 0);

    // Written by hand: MD5 and SHA-256 of "hello" and of ""; 1e9 as a double is 0x41cdcd6500000000. The
    // digests of the long file and the launcher come from md5sum and sha256sum, not from the tool's own code.
    const QByteArray launcher = StampedLauncher("new launcher");
    const QByteArray expected =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<files>\n"
        "<self path=\"Patcher\" size=\"" +
        QByteArray::number(launcher.size()) + "\" hash=\"" + Md5sum(Game(QStringLiteral("Patcher"))) +
        "\" sha256=\"" + Sha256sum(Game(QStringLiteral("Patcher"))) +
        "\" />\n"
        "<normal path=\"a&amp;b.txt\" size=\"5\" hash=\"5d41402abc4b2a76b9719d911017c592\" "
        "sha256=\"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\" "
        "timestamp=\"41cdcd6500000000\" once=\"once\" />\n"
        "<critical path=\"data\\x.dat\" size=\"0\" hash=\"d41d8cd98f00b204e9800998ecf8427e\" "
        "sha256=\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\" "
        "timestamp=\"41cdcd6500000000\" />\n"
        "<normal path=\"data\\\xC3\x9Cn\xC3\xAF.bin\" size=\"200000\" hash=\"" +
        Md5sum(Game(QStringLiteral("data/Ünï.bin"))) + "\" sha256=\"" +
        Sha256sum(Game(QStringLiteral("data/Ünï.bin"))) +
        "\" timestamp=\"41cdcd6500000000\" />\n"
        "</files>\n";
    EXPECT_EQ(Read(Out(QStringLiteral("files.xml"))).toStdString(), expected.toStdString());

    EXPECT_EQ(Bunzip(Out(QStringLiteral("a&b.txt.bz2"))), "hello");
    EXPECT_EQ(Bunzip(Out(QStringLiteral("data/x.dat.bz2"))), "");
    EXPECT_EQ(Bunzip(Out(QStringLiteral("data/Ünï.bin.bz2"))), QByteArray(200000, 'z'));
    EXPECT_EQ(Bunzip(Out(QStringLiteral("Patcher.bz2"))), launcher);
    EXPECT_TRUE(Read(Out(QStringLiteral("data/Ünï.bin.bz2"))).startsWith("BZh9"));

    File self;
    const ManifestSet set = Parsed(self);
    EXPECT_EQ(self.path, QStringLiteral("Patcher"));
    EXPECT_EQ(self.size, launcher.size());
    ASSERT_EQ(set.size(), 3u);
    for (const File& entry : set) {
        EXPECT_EQ(Seconds(entry.timestamp), 1e9);
        EXPECT_EQ(entry.critical, entry.path == QStringLiteral("data\\x.dat")) << entry.path.toStdString();
        EXPECT_EQ(entry.once, entry.path == QStringLiteral("a&b.txt")) << entry.path.toStdString();
    }
}

TEST_F(ReleaseTest, UnchangedFilesKeepTimeAndBzip2ChangedAndNewOnesAreNewer) {
    Write(Game(QStringLiteral("keep.txt")), "same");
    Write(Game(QStringLiteral("change.txt")), "before");
    Write(Game(QStringLiteral("old/gone.txt")), "bye");
    Write(Game(QStringLiteral("Patcher")), StampedLauncher("v1"));
    ReleaseOptions options;
    options.format = ReleaseFormat::Bz2;
    options.self = Game(QStringLiteral("Patcher"));
    Release(2000, options);

    // An old modification time shows whether a .bz2 was written again.
    const QByteArray keptBz2 = QFile::encodeName(Out(QStringLiteral("keep.txt.bz2")));
    const QByteArray selfBz2 = QFile::encodeName(Out(QStringLiteral("Patcher.bz2")));
    for (const QByteArray& path : {keptBz2, selfBz2}) {
        timespec times[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    Write(Game(QStringLiteral("change.txt")), "after!"); // same size would do too; the digest decides
    Write(Game(QStringLiteral("new.txt")), "new");
    QFile::remove(Game(QStringLiteral("old/gone.txt")));

    // The clock is behind the release already there: new entries still have to be newer.
    const ReleaseSummary summary = Release(1500, options);
    EXPECT_EQ(summary.entries, 4);
    EXPECT_EQ(summary.compressed, 2);
    EXPECT_EQ(summary.unchanged, 2);
    EXPECT_EQ(summary.removed, 1);

    File self;
    const ManifestSet set = Parsed(self);
    std::map<QString, double> times;
    for (const File& entry : set) {
        times[entry.path] = Seconds(entry.timestamp);
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[QStringLiteral("keep.txt")], 2000);
    EXPECT_GT(times[QStringLiteral("change.txt")], 2000);
    EXPECT_GT(times[QStringLiteral("new.txt")], 2000);
    EXPECT_EQ(Bunzip(Out(QStringLiteral("change.txt.bz2"))), "after!");

    struct stat after {};
    ASSERT_EQ(stat(keptBz2.constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000);
    ASSERT_EQ(stat(selfBz2.constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000);
    EXPECT_FALSE(QFileInfo::exists(Out(QStringLiteral("old/gone.txt.bz2"))));
    EXPECT_FALSE(QFileInfo::exists(Out(QStringLiteral("old"))));
    EXPECT_EQ(Snapshot(Out()).keys(),
              (QStringList{QStringLiteral("Patcher.bz2"), QStringLiteral("change.txt.bz2"),
                           QStringLiteral("files.xml"), QStringLiteral("keep.txt.bz2"),
                           QStringLiteral("new.txt.bz2")}));

    // A third run over the same folder changes nothing at all.
    const QByteArray manifest = Read(Out(QStringLiteral("files.xml")));
    const ReleaseSummary again = Release(9999, options);
    EXPECT_EQ(again.compressed, 0);
    EXPECT_EQ(Read(Out(QStringLiteral("files.xml"))), manifest);
}

// Files with a run bit, and those --executable names, carry the executable mark at the end of their line;
// a file whose mark changed (content unchanged) gets a new timestamp so launchers fetch it and set the bit.
TEST_F(ReleaseTest, ExecutableFilesAreMarkedAndAChangedMarkIsFetchedAgain) {
    Write(Game(QStringLiteral("bin/server")), "#!/bin/sh\n");
    Write(Game(QStringLiteral("run.sh")), "#!/bin/sh\n");
    Write(Game(QStringLiteral("data.txt")), "plain");
    ASSERT_TRUE(QFile::setPermissions(Game(QStringLiteral("bin/server")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ReleaseOptions options;
    options.format = ReleaseFormat::Bz2;
    options.executable << QStringLiteral("*.sh");
    options.once << QStringLiteral("run.sh");
    Release(1e9, options);
    const QByteArray manifest = Read(Out(QStringLiteral("files.xml")));
    EXPECT_TRUE(manifest.contains("<normal path=\"bin\\server\" size=\"10\" hash=\"" +
                                  Md5sum(Game(QStringLiteral("bin/server"))) + "\" sha256=\"" +
                                  Sha256sum(Game(QStringLiteral("bin/server"))) +
                                  "\" timestamp=\"41cdcd6500000000\" executable=\"executable\" />\n"))
        << manifest.toStdString();
    EXPECT_TRUE(
        manifest.contains("timestamp=\"41cdcd6500000000\" once=\"once\" executable=\"executable\" />\n"))
        << manifest.toStdString();
    File self;
    std::map<QString, File> entries;
    for (const File& entry : Parsed(self))
        entries[entry.path] = entry;
    EXPECT_TRUE(entries[QStringLiteral("bin\\server")].executable);
    EXPECT_TRUE(entries[QStringLiteral("run.sh")].executable);
    EXPECT_FALSE(entries[QStringLiteral("data.txt")].executable);

    // The mark goes from run.sh and comes to data.txt: both fetched again; bin/server keeps its time.
    options.executable = QStringList{QStringLiteral("data.txt")};
    const ReleaseSummary summary = Release(2e9, options);
    EXPECT_EQ(summary.compressed, 0) << "the content is the same, so is the .bz2";
    entries.clear();
    for (const File& entry : Parsed(self))
        entries[entry.path] = entry;
    EXPECT_FALSE(entries[QStringLiteral("run.sh")].executable);
    EXPECT_TRUE(entries[QStringLiteral("data.txt")].executable);
    EXPECT_EQ(Seconds(entries[QStringLiteral("bin\\server")].timestamp), 1e9);
    EXPECT_EQ(Seconds(entries[QStringLiteral("run.sh")].timestamp), 2e9);
    EXPECT_EQ(Seconds(entries[QStringLiteral("data.txt")].timestamp), 2e9);
}

TEST_F(ReleaseTest, RefusedNamesNameTheFileAndLeaveTheReleaseAsItWas) {
    Write(Game(QStringLiteral("fine.txt")), "ok");
    Release(100);
    const auto before = Snapshot(Out());

    struct Case {
        QByteArray name;
        const char* expected; // part of the message
    };
    const Case cases[] = {
        {"a*b.txt", "'*'"},
        {"back\\slash.txt", "'\\'"},
        {"tab\there.txt", "control character"},
        {"line\nfeed.txt", "control character"},
        {"bad\xFF.txt", "UTF-8"},
        {"C:x.txt", "drive"},
        {"Data/A.txt", "letter case"},                // beside data/a.txt below
        {"fine.txt.bz2/inner", "name of the folder"}, // beside fine.txt
    };
    Write(Game(QStringLiteral("data/a.txt")), "lower");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray path = QFile::encodeName(Game()) + c.name;
        QDir().mkpath(QFileInfo(QFile::decodeName(path)).path());
        FILE* file = fopen(path.constData(), "w");
        ASSERT_NE(file, nullptr);
        fclose(file);
        try {
            Release(200);
            ADD_FAILURE() << "accepted";
        } catch (const ReleaseError& e) {
            ASSERT_EQ(e.Problems().size(), 1);
            EXPECT_TRUE(e.Problems()[0].contains(QLatin1String(c.expected))) << e.what();
        }
        EXPECT_EQ(Snapshot(Out()), before);
        ASSERT_EQ(::remove(path.constData()), 0);
    }
    Release(300); // the same folder without the bad names goes through
}

// An old manifest is extended only when every value in it reads exactly; the launcher is more lenient
// with a digest longer than 32 digits, the tool is not.
TEST_F(ReleaseTest, AnOldManifestWithAnUnreadableValueIsNotExtended) {
    Write(Game(QStringLiteral("a.txt")), "a");
    const QByteArray md5(32, 'a');
    const QByteArray sha256(64, 'b');
    const struct {
        QByteArray body;
        const char* why;
    } cases[] = {
        {"<normal path=\"a.txt\" size=\"1\" hash=\"" + md5.left(31) + "\" />",
         "the entry \"a.txt\" has no valid hash"},
        {"<normal path=\"a.txt\" size=\"1\" hash=\"" + md5 + "ffffffff\" />",
         "the entry \"a.txt\" has no valid hash"},
        {"<self path=\"v.exe\" size=\"1\" hash=\"" + md5.left(30) + "zz\" />",
         "the entry \"v.exe\" has no valid hash"},
        {"<normal path=\"a.txt\" size=\"1\" hash=\"" + md5 + "\" sha256=\"" + sha256.left(63) + "\" />",
         "the entry \"a.txt\" has no valid sha256"},
        {"<normal path=\"a.txt\" size=\"1\" hash=\"" + md5 + "\" timestamp=\"x1\" />",
         "the entry \"a.txt\" has no valid timestamp"},
        {"<normal path=\"a.txt\"", "Error parsing start element tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Write(Out(QStringLiteral("files.xml")), "<files>\n" + c.body + "\n</files>\n");
        try {
            Release(1);
            ADD_FAILURE() << "extended";
        } catch (const ReleaseError& e) {
            EXPECT_EQ(e.Problems().join(u'\n').toStdString(),
                      QStringLiteral("cannot extend the release in %1: %2")
                          .arg(Out(QStringLiteral("files.xml")), QString::fromUtf8(c.why))
                          .toStdString());
        }
    }
}

TEST_F(ReleaseTest, SelfMustBeStampedAndIsNeverAnOrdinaryEntry) {
    Write(Game(QStringLiteral("bin/Patcher")), "plain program");
    ReleaseOptions options;
    options.self = Game(QStringLiteral("bin/Patcher"));
    EXPECT_THROW(Release(1, options), ReleaseError);
    EXPECT_FALSE(QFileInfo::exists(Out(QStringLiteral("files.xml"))));

    Write(Game(QStringLiteral("bin/Patcher")), StampedLauncher("stamped"));
    Write(Game(QStringLiteral("bin/skip.log")), "log");
    options.exclude << QStringLiteral("*.log");
    Release(1, options);
    File self;
    const ManifestSet set = Parsed(self);
    EXPECT_EQ(self.path, QStringLiteral("bin\\Patcher"));
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(Bunzip(Out(QStringLiteral("bin/Patcher.bz2"))), StampedLauncher("stamped"));
}

TEST_F(ReleaseTest, SelfWithANameBeyondAsciiIsRefused) {
    for (const QString& name : {QStringLiteral("bin/Pätcher"), QStringLiteral("Lanceur-é")}) {
        SCOPED_TRACE(name.toStdString());
        Write(Game(name), StampedLauncher("stamped"));
        ReleaseOptions options;
        options.self = Game(name);
        try {
            Release(1, options);
            ADD_FAILURE() << "accepted";
        } catch (const ReleaseError& e) {
            EXPECT_TRUE(e.Problems().value(0).contains(QStringLiteral("must be plain ASCII"))) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(Out(QStringLiteral("files.xml"))));
        QFile::remove(Game(name));
    }
}

TEST_F(ReleaseTest, LinksToFilesInsideAreReleasedAsThoseFilesOthersAreRefusedByName) {
    Write(Game(QStringLiteral("data/real.txt")), "real");
    Write(temp_.filePath(QStringLiteral("outside.txt")), "secret");
    ASSERT_TRUE(QFile::link(QStringLiteral("data/real.txt"), Game(QStringLiteral("alias.txt"))));
    Release(100);
    File self;
    const ManifestSet set = Parsed(self);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(Bunzip(Out(QStringLiteral("alias.txt.bz2"))), "real");
    EXPECT_FALSE(QFileInfo(Out(QStringLiteral("alias.txt.bz2"))).isSymLink());
    const auto before = Snapshot(Out());

    struct Case {
        const char* link;
        const char* target;
        const char* expected; // part of the message
    };
    const Case cases[] = {
        {"loop", "loop", "loops or leads nowhere"},
        {"data/a", "b", "loops or leads nowhere"}, // with data/b below, a loop of two
        {"dangling.txt", "nothing-here.txt", "loops or leads nowhere"},
        {"leak.txt", "../outside.txt", "leads outside GAMEDIR"},
        {"abs.txt", "/etc/hostname", "leads outside GAMEDIR"},
        {"folder", "data", "to a folder"},
        {"top", ".", "to a folder"},
    };
    ASSERT_TRUE(QFile::link(QStringLiteral("a"), Game(QStringLiteral("data/b"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QString link = Game(QString::fromUtf8(c.link));
        QFile::remove(link);
        ASSERT_EQ(::symlink(c.target, QFile::encodeName(link).constData()), 0);
        try {
            Release(200);
            ADD_FAILURE() << "accepted";
        } catch (const ReleaseError& e) {
            ASSERT_GE(e.Problems().size(), 1);
            bool named = false;
            for (const QString& problem : e.Problems()) {
                named |= problem.startsWith(QString::fromUtf8(c.link) + QStringLiteral(": ")) &&
                         problem.contains(QLatin1String(c.expected));
            }
            EXPECT_TRUE(named) << e.what();
        }
        EXPECT_EQ(Snapshot(Out()), before);
        ASSERT_TRUE(QFile::remove(link));
    }
}

// A file that grows while it is read gives the bytes it had when it was listed: those are compressed and
// hashed, nothing after them.
TEST(ReleaseFiles, ReadingStopsAtTheListedSize) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("growing"));
    Write(source, "0123456789");
    std::atomic<std::int64_t> progress{0};
    const CompressResult compressed =
        CompressFile(source, dir.filePath(QStringLiteral("out.bz2")), 4, progress);
    EXPECT_EQ(compressed.size, 4);
    EXPECT_EQ(Bunzip(dir.filePath(QStringLiteral("out.bz2"))), "0123");
    const CompressResult hashed = HashSourceFile(source, 4, progress);
    EXPECT_EQ(hashed.size, 4);
    // md5sum of "0123"
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(hashed.md5.data()), 16).toHex(),
              "eb62f6b9306db575c2d596b1279627a4");
    EXPECT_EQ(compressed.md5, hashed.md5);
    EXPECT_EQ(progress.load(), 8);
}

TEST_F(ReleaseTest, AReleaseInsideTheGameFolderIsNotPartOfIt) {
    Write(Game(QStringLiteral("game.dat")), "data");
    ReleaseOptions options;
    options.gameDir = Game();
    options.outDir = Game(QStringLiteral("release"));
    ReleaseEnvironment environment;
    environment.showProgress = false;
    BuildRelease(options, environment);
    const ReleaseSummary again = BuildRelease(options, environment);
    EXPECT_EQ(again.entries, 1);
    EXPECT_EQ(again.compressed, 0);
}

TEST(ReleaseCommandLine, HelpAndUsageErrors) {
    const QString bin = qEnvironmentVariable("VENDARIA_BIN", QStringLiteral(VENDARIA_BIN_DIR));
    const QString tool = bin + QStringLiteral("/vendaria-release");
    struct Case {
        QStringList arguments;
        int exitCode;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0},
        {{QStringLiteral("--version")}, 0},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--self"), QStringLiteral("x"),
          QStringLiteral("--self"), QStringLiteral("y")},
         2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--exclude=")}, 2},
        {{}, 2},
        {{QStringLiteral("only-one")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--bogus")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--once")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--executable")}, 2},
        {{QStringLiteral("/nonexistent-game"), QStringLiteral("/tmp/out")}, 1},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--format"), QStringLiteral("gzip")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--patches"), QStringLiteral("-1")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--patches"), QStringLiteral("two")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--prune"), QStringLiteral("0")}, 2},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--patch-effort"), QStringLiteral("max")},
         2},
        {{QStringLiteral("/nonexistent-game"), QStringLiteral("/tmp/out"), QStringLiteral("--patch-effort"),
          QStringLiteral("fast")},
         1},
        {{QStringLiteral("--verify"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--prune"),
          QStringLiteral("2")},
         2},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(tool, c.arguments);
        ASSERT_TRUE(process.waitForFinished());
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        if (c.exitCode == 2 || c.arguments == QStringList{QStringLiteral("--help")}) {
            EXPECT_TRUE(output.contains("vendaria-release [options] GAMEDIR OUTDIR")) << output.toStdString();
        }
    }
}

} // namespace
