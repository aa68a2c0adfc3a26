// The release tool's zstd side on real folders: packs read back by the zstd command, indexes checked against
// bytes cut out by hand, patches applied by `zstd --patch-from`, pruning, and --verify on damaged files.
#include "formats/Manifest.h"
#include "formats/PackIndex.h"
#include "formats/ReleaseSignature.h"
#include "tests/server/ReleaseFolders.h"
#include "tools/release/ReleaseBuilder.h"
#include "tools/release/VerifyRelease.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

// Readable failure output.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Creates missing parent folders and replaces a file that exists. A failed ASSERT returns only
// from here, so the test is marked failed but goes on.
void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, just like an empty file; a caller that must tell
// them apart has to check that it exists.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ShellRun {
    // -1 marks a shell that did not exit normally, a value no shell exit code can have.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A shell command line, for the standard tools.
ShellRun Shell(const QString& command) {
    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    shell.waitForFinished(120000);
    // Output and errors are kept apart, so that decoded bytes can be compared exactly and the
    // errors shown when a check fails.
    return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1, shell.readAllStandardOutput(),
            shell.readAllStandardError()};
}

// Adds the quotes without escaping any inside, so the path must not contain a single quote.
QString Quoted(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// Game-like bytes: runs of text between stretches of noise, so chunks compress and differ.
QByteArray GameData(int size, unsigned seed) {
    // The standard fixes the sequence of this generator, so one size and seed give the same bytes
    // at every run.
    std::mt19937 random(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        if (random() % 2 == 0) {
            for (int i = 0; i < 200; ++i)
                bytes += "tile " + QByteArray::number(int(random() % 50)) + " grass\n";
        } else {
            for (int i = 0; i < 3000; ++i)
                bytes += char(random());
        }
    }
    // The loop adds whole runs and may pass the size, so the result is cut to exactly what was
    // asked.
    return bytes.left(size);
}

// Bytes that hardly compress and share nothing between seeds, for content where a patch or a pack
// can gain nothing.
QByteArray Noise(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// The next version of a file: a block inserted in the middle and a few bytes overwritten.
QByteArray Edited(QByteArray bytes, unsigned seed) {
    // The insertion moves the whole second half by 5000 bytes, so a comparison at equal offsets
    // would find it all changed; patches have to find moved content.
    bytes.insert(bytes.size() / 2, GameData(5000, seed));
    // Spreads the five bytes by seed: with seed 11, i = 0 hits offset 0 and i = 1 hits 87109. The
    // remainder keeps each offset inside the file.
    for (int i = 0; i < 5; ++i)
        bytes[(i * 7919 * int(seed)) % bytes.size()] = char(seed + i);
    return bytes;
}

// Adds what these tests need beyond making a release: the manifest read back by path, the list of
// written files and a signing key.
class PackRelease : public ReleaseFolders {
protected:
    // Parses the manifest on disk anew at each call and returns a map of its own, keyed by paths
    // with backslashes. A caller that keeps a reference to an entry must keep the map too, or copy
    // the entry.
    std::map<QString, File> Entries(File* self = nullptr) const {
        QByteArray bytes = Read(Out(QStringLiteral("files.xml")));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        ManifestSet set;
        File ownSelf;
        EXPECT_TRUE(ParseManifest(buffer, set, self ? *self : ownSelf));
        std::map<QString, File> entries;
        for (const File& entry : set)
            entries[entry.path] = entry;
        return entries;
    }

    // Every file below OUTDIR, relative.
    QStringList Files() const {
        // Hidden files count as well, so a leftover under a dotted name would show. The list is
        // sorted because the iterator promises no order and the tests compare whole lists.
        QStringList files;
        QDirIterator it(Out(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(Out()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // Makes an Ed25519 pair and returns the path of the private half; the public half lies beside
    // it as release.pub, where the tests point the verification. A second call would overwrite
    // both.
    QString MakeKey() {
        const QString key = temp_.filePath(QStringLiteral("release.key"));
        EXPECT_EQ(
            Shell(QStringLiteral("openssl genpkey -algorithm ed25519 -out %1 && openssl pkey -in %1 -pubout "
                                 "-out %2")
                      .arg(Quoted(key), Quoted(temp_.filePath(QStringLiteral("release.pub")))))
                .code,
            0);
        return key;
    }
};

TEST_F(PackRelease, PacksDecodeWithTheZstdCommandAndIndexesMatchTheBytesCutByHand) {
    // Well above the largest chunk of 262144 bytes, so the file must be split into at least three
    // chunks.
    const QByteArray data = GameData(700000, 1);
    Write(Game(QStringLiteral("data/world.pak")), data);
    Write(Game(QStringLiteral("small.txt")), "hello");
    Write(Game(QStringLiteral("empty")), "");
    Release(1e9);

    auto entries = Entries();
    // References into a std::map stay valid when further keys are looked up or added, so the
    // lookup of the empty file below does not disturb them.
    const File& world = entries[QStringLiteral("data\\world.pak")];
    const File& small = entries[QStringLiteral("small.txt")];
    ASSERT_TRUE(world.pack && world.index);
    for (const File* entry : {&world, &small}) {
        // zstd -dc gives the file; both names are the SHA-256 of their bytes, sizes as the manifest says.
        const ShellRun decoded = Shell(QStringLiteral("zstd -dc ") + Quoted(Out(entry->pack->path)));
        ASSERT_EQ(decoded.code, 0) << decoded.err.toStdString();
        EXPECT_EQ(decoded.out, entry->path == QStringLiteral("small.txt") ? QByteArray("hello") : data);
        for (const ReleaseObject& object : {*entry->pack, *entry->index}) {
            const QByteArray sum =
                Shell(QStringLiteral("sha256sum ") + Quoted(Out(object.path))).out.left(64);
            // The path is "z/" and 64 hex digits, 66 characters in all, so mid(66) leaves just the
            // extension.
            EXPECT_EQ(object.path, QStringLiteral("z/") + QString::fromLatin1(sum) + object.path.mid(66));
            EXPECT_EQ(QFileInfo(Out(object.path)).size(), object.size);
        }
    }
    EXPECT_FALSE(entries[QStringLiteral("empty")].pack) << "an empty file has nothing to fetch";

    PackIndex index;
    ASSERT_TRUE(ParsePackIndex(Read(Out(world.index->path)), index));
    EXPECT_EQ(index.fileSize, std::uint64_t(data.size()));
    EXPECT_EQ(index.sha256, world.sha256);
    EXPECT_EQ(index.PackSize(), std::uint64_t(world.pack->size));
    // The chunk limits in bytes: 16 KiB at least, 64 KiB on average, 256 KiB at most.
    EXPECT_EQ((std::array<std::uint32_t, 3>{index.minSize, index.averageSize, index.maxSize}),
              (std::array<std::uint32_t, 3>{16384, 65536, 262144}));
    ASSERT_GE(index.chunks.size(), 5u);
    // Each chunk cut out of the file and each frame out of the pack with tail and head: the frame alone
    // decodes to the chunk, whose SHA-256 the index holds.
    std::uint64_t raw = 0;
    // Where the next frame starts in the pack, as raw is where the next chunk starts in the file.
    // The index holds only lengths, so both offsets are summed up along the way.
    std::uint64_t packed = 0;
    for (const PackChunk& chunk : index.chunks) {
        // tail counts bytes from 1, hence raw + 1: the first chunk is cut with +1.
        const ShellRun cut = Shell(QStringLiteral("tail -c +%2 %1 | head -c %3 | sha256sum")
                                       .arg(Quoted(Game(QStringLiteral("data/world.pak"))))
                                       .arg(raw + 1)
                                       .arg(chunk.rawLength));
        // dd skips from 0, so packed is used as it is; with blocks of one byte, skip and count are
        // plain byte numbers.
        const ShellRun frame =
            Shell(QStringLiteral("dd if=%1 bs=1 skip=%2 count=%3 status=none | zstd -dc | sha256sum")
                      .arg(Quoted(Out(world.pack->path)))
                      .arg(packed)
                      .arg(chunk.compressedLength));
        const QByteArray expected =
            QByteArray(reinterpret_cast<const char*>(chunk.sha256.data()), 32).toHex();
        EXPECT_EQ(cut.out.left(64), expected);
        EXPECT_EQ(frame.out.left(64), expected);
        EXPECT_LE(chunk.rawLength, 262144u);
        raw += chunk.rawLength;
        packed += chunk.compressedLength;
    }
    // The chunks together cover the file, with no byte left over or counted twice.
    EXPECT_EQ(raw, std::uint64_t(data.size()));
}

// Small files' packs laid end to end in shared objects: the zstd command reads a group as its members'
// files one after the other, each member's bytes there are its own pack, a changed file renames only its
// own group, and --verify finds a damaged one.
TEST_F(PackRelease, SmallFilesShareGroupsThatOnlyTheirOwnChangesRename) {
    std::map<QString, QByteArray> files;
    for (int i = 0; i < 600; ++i) {
        const QString path = QStringLiteral("data/set%1/file%2.txt").arg(i % 7).arg(i);
        // Even files compress and have 1000 to 30999 bytes, odd ones are noise of at most 8287
        // bytes. All stay far below the 256 KiB above which a file gets no group.
        files[path] =
            i % 2 == 0 ? GameData(1000 + (i * 97) % 30000, unsigned(i)) : Noise(500 + i * 13, unsigned(i));
        Write(Game(path), files[path]);
    }
    Write(Game(QStringLiteral("large.pak")), GameData(300000, 9));
    ReleaseOptions options;
    // Signed because the verification at the end needs a signature and the public key that MakeKey
    // leaves.
    options.signKey = MakeKey();
    Release(1e9, options);

    std::map<QString, std::vector<const File*>> groups; // by object, members in offset order
    // groups keeps pointers into this map, so it has to stay unchanged for as long as they are
    // used.
    const std::map<QString, File> entries = Entries();
    for (const auto& [path, entry] : entries) {
        if (path == QStringLiteral("large.pak")) {
            EXPECT_FALSE(entry.group) << "a file above 256 KiB comes by its own pack and index";
            continue;
        }
        ASSERT_TRUE(entry.group) << path.toStdString();
        groups[entry.group->object.path].push_back(&entry);
        // The member's bytes in the group are its pack, byte for byte.
        EXPECT_EQ(Read(Out(entry.group->object.path)).mid(entry.group->offset, entry.pack->size),
                  Read(Out(entry.pack->path)));
    }
    EXPECT_GE(groups.size(), 2u);
    // At most 40 objects for 600 files means at least 15 members in a group on average, so the
    // files really share.
    EXPECT_LE(groups.size(), 40u);
    for (auto& [object, members] : groups) {
        // The map delivers members by path, but the decoded group has them by offset, so they are
        // sorted before the expected bytes are joined.
        std::sort(members.begin(), members.end(),
                  [](const File* a, const File* b) { return a->group->offset < b->group->offset; });
        QByteArray expected;
        for (const File* member : members) {
            // A copy, because replace changes the string in place; the manifest's backslashes
            // become the slashes that files is keyed by.
            QString relative = member->path;
            expected += files[relative.replace(u'\\', u'/')];
        }
        // Frames laid end to end are a valid zstd stream, so the command decodes a whole group in
        // one go.
        const ShellRun decoded = Shell(QStringLiteral("zstd -dc ") + Quoted(Out(object)));
        ASSERT_EQ(decoded.code, 0) << decoded.err.toStdString();
        EXPECT_EQ(decoded.out, expected) << object.toStdString();
        const QByteArray sum = Shell(QStringLiteral("sha256sum ") + Quoted(Out(object))).out.left(64);
        EXPECT_EQ(object, QStringLiteral("z/") + QString::fromLatin1(sum) + QStringLiteral(".zst"));
    }

    // One file changed: its group has a new name, every other keeps its own.
    const QString changed = QStringLiteral("data/set3/file10.txt");
    // File 10 lies in set3 because 10 % 7 is 3; a wrong folder here would add a file instead of
    // changing one.
    Write(Game(changed), "another content");
    Release(2e9, options);
    const std::map<QString, File> next = Entries();
    QSet<QString> renamed;
    for (const auto& [path, entry] : next) {
        // Collects the old object's name, so all members of a group that was renamed count once in
        // the set.
        if (entry.group && entry.group != entries.at(path).group)
            renamed << entries.at(path).group->object.path;
    }
    QString changedPath = changed;
    EXPECT_EQ(renamed, QSet<QString>{entries.at(changedPath.replace(u'/', u'\\')).group->object.path});

    const VerifyOptions verify{Out(), temp_.filePath(QStringLiteral("release.pub"))};
    EXPECT_EQ(VerifyRelease(verify), QStringList());
    // The first path in order is data\set0\file0.txt, a small file, so it has a group.
    const File& member = next.begin()->second;
    QByteArray group = Read(Out(member.group->object.path));
    // Flips one bit in the member's first byte within the group. The size stays the same and the
    // member's own pack is untouched, so the group's own bytes must be checked to find it.
    group[qsizetype(member.group->offset)] = char(group[qsizetype(member.group->offset)] ^ 1);
    Write(Out(member.group->object.path), group);
    const QStringList problems = VerifyRelease(verify);
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.join(u'\n').contains(member.group->object.path))
        << problems.join(u'\n').toStdString();
}

TEST_F(PackRelease, ZstdFormatWritesNoBz2AndRemovesTheOldOnes) {
    Write(Game(QStringLiteral("a.txt")), "alpha");
    Write(Game(QStringLiteral("data/b.bin")), GameData(100000, 2));
    ReleaseOptions options;
    options.format = ReleaseFormat::Bz2;
    // The first round leaves .bz2 files behind, so the second one has something to remove when the
    // format changes.
    Release(1000, options);
    EXPECT_TRUE(QFileInfo::exists(Out(QStringLiteral("a.txt.bz2"))));
    EXPECT_FALSE(QFileInfo::exists(Out(QStringLiteral("z")))) << "bz2 alone writes no packs";

    options.format = ReleaseFormat::Zstd;
    Release(2000, options);
    for (const QString& file : Files())
        EXPECT_FALSE(file.endsWith(QStringLiteral(".bz2"))) << file.toStdString();
    for (const auto& [path, entry] : Entries())
        EXPECT_TRUE(entry.pack) << path.toStdString();
    const QString key = MakeKey();
    options.signKey = key;
    // Makes the same content once more with a signature, which the two releases before lacked and
    // the verification needs.
    Release(3000, options);
    EXPECT_EQ(VerifyRelease({Out(), temp_.filePath(QStringLiteral("release.pub"))}), QStringList());
}

TEST_F(PackRelease, PatchesFromEarlierReleasesApplyWithTheZstdCommand) {
    // Versions of one file, each kept aside to apply patches to; release 1 is .bz2 alone, so its content
    // comes back from its .bz2.
    std::vector<QByteArray> versions{GameData(400000, 3)};
    // Five versions in all, each an edit of the one before and 5000 bytes longer, from 400000 up
    // to 420000.
    for (unsigned v = 1; v < 5; ++v)
        versions.push_back(Edited(versions.back(), v + 10));
    Write(Game(QStringLiteral("unrelated.bin")), Noise(10000, 4));
    ReleaseOptions options;
    for (std::size_t v = 0; v < versions.size(); ++v) {
        Write(Game(QStringLiteral("world.pak")), versions[v]);
        Write(temp_.filePath(QStringLiteral("v%1").arg(v)), versions[v]);
        // Only the first release has no packs, which forces the second to rebuild the old content
        // from the .bz2 to make its patch.
        options.format = v == 0 ? ReleaseFormat::Bz2 : ReleaseFormat::Both;
        if (v == 4)
            Write(Game(QStringLiteral("unrelated.bin")), Noise(10000, 5)); // nothing in common
        Release(1000.0 * double(v + 1), options);
    }

    auto entries = Entries();
    const File& world = entries[QStringLiteral("world.pak")];
    ASSERT_TRUE(world.pack);
    // Against the three releases before: versions 3, 2, 1, newest first.
    ASSERT_EQ(world.patches.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Patch i belongs to version 3 - i: the first to version 3, the last to version 1. Version
        // 0 is four releases back and gets none.
        const QString base = temp_.filePath(QStringLiteral("v%1").arg(3 - i));
        const QByteArray baseSum = Shell(QStringLiteral("sha256sum ") + Quoted(base)).out.left(64);
        const PatchRef& patch = world.patches[i];
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(patch.baseSha256.data()), 32).toHex(), baseSum);
        EXPECT_EQ(patch.baseSize, versions[3 - i].size());
        // The versions differ by a few inserted blocks and single bytes, so a patch that finds the
        // moved content stays under a tenth of the pack.
        EXPECT_LT(patch.patch.size, world.pack->size / 10);
        // --long=31 raises the window the decoder accepts, so that a patch may refer back over the
        // whole base.
        const ShellRun applied = Shell(QStringLiteral("zstd -dc --long=31 --patch-from=%1 %2")
                                           .arg(Quoted(base), Quoted(Out(patch.patch.path))));
        ASSERT_EQ(applied.code, 0) << applied.err.toStdString();
        EXPECT_EQ(applied.out, versions[4]) << i;
    }
    EXPECT_TRUE(entries[QStringLiteral("unrelated.bin")].patches.empty())
        << "a patch no smaller than the pack is not written";

    // Nothing changed: the same manifest, no file written again, the patches still named.
    const QByteArray manifest = Read(Out(QStringLiteral("files.xml")));
    const QStringList files = Files();
    // A later time with the same files: the manifest must come out byte for byte equal, so the
    // time of the release must not show in it.
    const ReleaseSummary again = Release(9000, options);
    EXPECT_EQ(again.compressed, 0);
    EXPECT_EQ(Read(Out(QStringLiteral("files.xml"))), manifest);
    EXPECT_EQ(Files(), files);

    // --patches 1: only the release before.
    Write(Game(QStringLiteral("world.pak")), Edited(versions[4], 99));
    options.patches = 1;
    Release(10000, options);
    ASSERT_EQ(Entries()[QStringLiteral("world.pak")].patches.size(), 1u);
    // world still points into the map read before this release, so it holds the digest of version
    // 4, the base expected here.
    EXPECT_EQ(Entries()[QStringLiteral("world.pak")].patches[0].baseSha256, world.sha256);
}

// Past 1 MiB the efforts part: best spends the time on fewer bytes for every player, and its patch still
// applies with the zstd command.
TEST_F(PackRelease, BestEffortMakesSmallerPatchesOfLargeFilesThanFast) {
    // 1500000 bytes lie above 1 MiB, which is 1048576, so the two efforts can give different
    // results.
    const QByteArray before = GameData(1500000, 8);
    const QByteArray after = Edited(before, 21);
    Write(temp_.filePath(QStringLiteral("before")), before);
    std::map<PatchEffort, std::int64_t> sizes;
    for (const PatchEffort effort : {PatchEffort::Fast, PatchEffort::Best}) {
        // Each effort starts from an empty release folder, so that the second cannot reuse the
        // first one's patch. Removing a folder that does not exist yet also succeeds, as in the
        // first round.
        ASSERT_TRUE(QDir(Out()).removeRecursively());
        ReleaseOptions options;
        options.patchEffort = effort;
        // Written again in each round because the round before left the edited version in the game
        // folder.
        Write(Game(QStringLiteral("world.pak")), before);
        Release(1000, options);
        Write(Game(QStringLiteral("world.pak")), after);
        Release(2000, options);
        // Copied, because the map that Entries returns is gone at the end of the line.
        const File world = Entries()[QStringLiteral("world.pak")];
        ASSERT_EQ(world.patches.size(), 1u);
        sizes[effort] = world.patches[0].patch.size;
        const ShellRun applied = Shell(QStringLiteral("zstd -dc --long=31 --patch-from=%1 %2")
                                           .arg(Quoted(temp_.filePath(QStringLiteral("before"))),
                                                Quoted(Out(world.patches[0].patch.path))));
        ASSERT_EQ(applied.code, 0) << applied.err.toStdString();
        EXPECT_EQ(applied.out, after);
    }
    EXPECT_LT(sizes[PatchEffort::Best], sizes[PatchEffort::Fast]);
}

TEST_F(PackRelease, PruneKeepsWhatTheLastReleasesUseAndRemovesTheRest) {
    QByteArray content = GameData(200000, 6);
    Write(Game(QStringLiteral("keep.txt")), "the same in every release");
    std::vector<QSet<QString>> named; // the objects each release's manifest names
    for (int r = 0; r < 4; ++r) {
        // Each release gets new content, so each names a pack, an index and patches that the
        // earlier ones did not have.
        content = Edited(content, unsigned(r + 20));
        Write(Game(QStringLiteral("world.pak")), content);
        Release(1000.0 * (r + 1));
        QSet<QString> objects;
        // Gathers every object an entry can name: pack, index, group and patches. One left out
        // here would look like a file that pruning forgot.
        for (const auto& [path, entry] : Entries()) {
            objects << entry.pack->path << entry.index->path;
            if (entry.group)
                objects << entry.group->object.path;
            for (const PatchRef& patch : entry.patches)
                objects << patch.patch.path;
        }
        named.push_back(objects);
    }
    ReleaseOptions options;
    options.prune = 2;
    const ReleaseSummary summary = Release(5000, options); // nothing changed: the fifth release is the fourth
    // The last two different releases. keep.txt never changes, so its objects are in every set and
    // must survive although the first release made them.
    const QSet<QString> kept = named[3] + named[2];
    QSet<QString> present;
    for (const QString& file : Files())
        if (file.startsWith(QStringLiteral("z/")))
            present << file;
    EXPECT_EQ(present, kept);
    // The difference counts the objects that only the first two releases name. The 2 more match
    // their manifests under releases, where just 3 and 4 remain.
    EXPECT_EQ(summary.pruned, (named[0] + named[1] + kept).size() - kept.size() + 2);
    EXPECT_EQ(QDir(Out(QStringLiteral("releases"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("00000003.xml"), QStringLiteral("00000004.xml")}));
    // Pruning concerns the objects under z/ and the old manifests; the current .bz2 has to stay.
    EXPECT_TRUE(QFileInfo::exists(Out(QStringLiteral("world.pak.bz2"))));
}

// A file of the release changed by hand, the manifest signed again to match where it says so: --verify
// still finds what a launcher would refuse.
TEST_F(PackRelease, VerifyRefusesDamagedPacksIndexesAndPatches) {
    const QString key = MakeKey();
    const VerifyOptions verify{Out(), temp_.filePath(QStringLiteral("release.pub"))};
    ReleaseOptions options;
    options.signKey = key;
    const QByteArray first = GameData(300000, 7);
    Write(Game(QStringLiteral("world.pak")), first);
    Write(Game(QStringLiteral("other.pak")), GameData(300000, 8));
    Release(1000, options);
    // The second release is needed for its patch, which some of the cases damage.
    Write(Game(QStringLiteral("world.pak")), Edited(first, 3));
    Release(2000, options);
    // The release must verify before any damage, or a problem found later would prove nothing
    // about its case.
    ASSERT_EQ(VerifyRelease(verify), QStringList());
    const File world = Entries()[QStringLiteral("world.pak")];
    const File other = Entries()[QStringLiteral("other.pak")];
    ASSERT_EQ(world.patches.size(), 1u);
    const QString pack = Out(world.pack->path);
    const QString index = Out(world.index->path);
    const QString patch = Out(world.patches[0].patch.path);
    const QString manifest = Out(QStringLiteral("files.xml"));
    const QByteArray signedManifest = Read(manifest);

    // Puts bytes at a new content name and points the manifest (signed again) at them.
    auto replaceSigned = [&](const ReleaseObject& object, const QByteArray& bytes, const char* extension) {
        // An object's name is the digest of its bytes, so they are written under a passing name,
        // hashed and only then renamed.
        const QString scratch = temp_.filePath(QStringLiteral("scratch"));
        Write(scratch, bytes);
        const QByteArray hex = Shell(QStringLiteral("sha256sum ") + Quoted(scratch)).out.left(64);
        const QString name = QStringLiteral("z/") + QString::fromLatin1(hex) + QLatin1String(extension);
        QFile::rename(scratch, Out(name));
        // Starts from the manifest as released, not from the one on disk, so that replacements do
        // not pile up.
        QByteArray text = signedManifest;
        // Skips "z/" and takes the 64 hex digits, so that the digest is also replaced where it
        // stands apart from the path.
        const QByteArray oldHex = object.path.mid(2, 64).toLatin1();
        text.replace(object.path.toLatin1(), name.toLatin1());
        text.replace(oldHex, hex);
        // Replaces every size attribute of this value that a space follows, so it relies on no
        // other object having the same size.
        text.replace("size=\"" + QByteArray::number(object.size) + "\" ",
                     "size=\"" + QByteArray::number(bytes.size()) + "\" ");
        Write(manifest, text);
        // The signature is made over the changed text, so it matches and the damage has to be
        // found in the objects themselves.
        Write(Out(QStringLiteral("files.xml.sig")), *SignManifest(text, Read(key)));
    };

    // One way to damage the release and a piece of the message it must cause. The damage runs only
    // when the loop reaches it and works on the test's variables by reference.
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* problem;
    };
    const QByteArray packBytes = Read(pack);
    const QByteArray indexBytes = Read(index);
    const QByteArray patchBytes = Read(patch);
    QByteArray flippedPack = packBytes;
    // One flipped bit near the end keeps the length, so a check of the size alone would pass it.
    flippedPack[flippedPack.size() - 3] = char(flippedPack[flippedPack.size() - 3] ^ 0x20);
    QByteArray lyingIndex = indexBytes;
    lyingIndex[64 + 8] = char(lyingIndex[64 + 8] ^ 1); // the first chunk's SHA-256
    // The cases without a new signature contradict the manifest's size or digest or lose a file.
    // The signed ones agree with the manifest, so chunks must be compared and patches applied to
    // find them.
    const Case cases[] = {
        {"a pack byte changed", [&] { Write(pack, flippedPack); }, "SHA-256 differs"},
        {"a pack cut short", [&] { Write(pack, packBytes.chopped(1)); }, "bytes, the manifest says"},
        {"an index cut short", [&] { Write(index, indexBytes.chopped(40)); }, "bytes, the manifest says"},
        {"a patch byte changed", [&] { Write(patch, patchBytes.left(10) + 'x' + patchBytes.mid(11)); },
         "SHA-256 differs"},
        {"a patch missing", [&] { QFile::remove(patch); }, ": missing"},
        {"a pack that decodes to other bytes, signed as if it were right",
         [&] { replaceSigned(*world.pack, flippedPack, ".zst"); }, "chunk "},
        {"an index with a wrong chunk digest, signed",
         [&] { replaceSigned(*world.index, lyingIndex, ".idx"); }, "chunk 0: SHA-256 differs from the index"},
        {"another file's pack, signed",
         [&] { replaceSigned(*world.pack, Read(Out(other.pack->path)), ".zst"); }, "chunks of"},
        {"a patch against another base, signed",
         [&] {
             // A well-formed patch made from other.pak instead of the earlier world.pak.
             // --no-check leaves out the frame's checksum, so applying it to the wrong base may
             // decode without an error and the resulting bytes have to be compared.
             const QByteArray made = Shell(QStringLiteral("zstd -q -c --no-check --patch-from=%1 %2")
                                               .arg(Quoted(Game(QStringLiteral("other.pak"))),
                                                    Quoted(Game(QStringLiteral("world.pak")))))
                                         .out;
             replaceSigned(world.patches[0].patch, made, ".patch");
         },
         "gives other bytes than the entry's"},
        {"a pack linked in from outside",
         [&] {
             // The bytes stay right and can be read at the expected path, but through a link that
             // leads out of the release folder, so no digest would differ.
             const QString outside = temp_.filePath(QStringLiteral("outside.zst"));
             QFile::rename(pack, outside);
             QFile::link(outside, pack);
         },
         "outside the release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const QStringList problems = VerifyRelease(verify);
        // Looks for the message anywhere in the joined list, since one kind of damage may cause
        // several problems.
        EXPECT_TRUE(problems.join(u'\n').contains(QLatin1String(c.problem)))
            << problems.join(u'\n').toStdString();
        // Back to the release as made.
        QFile::remove(pack);
        // The pack is removed first because the last case leaves a link there: writing through it
        // would change the outside file and keep the link.
        Write(pack, packBytes);
        Write(index, indexBytes);
        Write(patch, patchBytes);
        Write(manifest, signedManifest);
        Write(Out(QStringLiteral("files.xml.sig")), *SignManifest(signedManifest, Read(key)));
        // Proves that the release is whole again before the next case. Objects that replaceSigned
        // added stay in z/, but the restored manifest does not name them and the verification must
        // not report them.
        ASSERT_EQ(VerifyRelease(verify), QStringList());
    }
}

} // namespace
