// The real launcher with a stamped release key against signed releases on the development server: what it
// accepts, what it refuses, and that a refusal leaves the game folder as it was.
#include "tests/e2e/LauncherProcess.h"

#include "formats/ReleaseSignature.h"
#include "tests/support/TestTools.h"
#include "tests/support/dev_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every file below a folder with its content; the launcher itself, which each run stamps with its
// server's address, left out.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
    // Folders are not recorded, so an empty one left behind goes unnoticed, and neither are
    // permissions. Hidden and system entries are asked for by name because QDirIterator skips them
    // otherwise, and a leftover dot file has to show up as a change.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Names relative to the folder let two snapshots compare equal whatever the root, and let
        // a snapshot be written out again under another root.
        const QString name = QDir(folder).relativeFilePath(path);
        if (name != QStringLiteral("vendaria-launcher"))
            files.insert(name, ReadAll(path));
    }
    return files;
}

// For failure messages. It lists names in the map's sorted order, so a file whose content alone
// changed looks the same here as before.
QString Names(const QMap<QString, QByteArray>& files) {
    return files.keys().join(u' ');
}

// Keys made by the standard tool, as a publisher makes them.
struct KeyPair {
    QString key;
    QString pub;
};
// Makes the private key first, then derives the public half from that file. The checks are EXPECT
// because an ASSERT cannot be used in a function that returns a value; after a failure the paths
// still come back and the test carries on, marked as failed.
KeyPair MakeKey(const QTemporaryDir& dir, const QString& name) {
    KeyPair pair{dir.filePath(name + QStringLiteral(".key")), dir.filePath(name + QStringLiteral(".pub"))};
    EXPECT_EQ(
        RunQuietly(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                               QStringLiteral("ed25519"), QStringLiteral("-out"), pair.key}),
        0);
    EXPECT_EQ(
        RunQuietly(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), pair.key,
                                               QStringLiteral("-pubout"), QStringLiteral("-out"), pair.pub}),
        0);
    return pair;
}

// A release folder made by vendaria-release from these files.
bool BuildRelease(const QString& game, const QString& out, const QStringList& extra) {
    return RunQuietly(Bin(QStringLiteral("vendaria-release")), QStringList{game, out} + extra) == 0;
}

// Writes the settings into the launcher file itself. Each key adds its own --public-key pair; an
// empty list adds none, which is how the tests get a launcher that has no key.
bool StampLauncher(const QString& launcher, const QString& address, const QStringList& keys) {
    QStringList arguments{QStringLiteral("settings"),        launcher,
                          QStringLiteral("--address"),       address,
                          QStringLiteral("--shortcut-name"), QStringLiteral("Vendaria"),
                          QStringLiteral("--no-shortcut"),   QStringLiteral("0"),
                          QStringLiteral("--client-path"),   QStringLiteral("vendaria-democlient")};
    for (const QString& key : keys)
        arguments << QStringLiteral("--public-key") << key;
    return RunQuietly(Bin(QStringLiteral("vendaria-kit")), arguments) == 0;
}

// A box reaches standard error as its title in square brackets followed by its text. That is why
// the tests below take the absence of any '[' as proof that no box was shown.
const QString kRefusal = QStringLiteral("[Unable to download...] The update could not be verified\n");

class SignedReleases : public ::testing::Test {
protected:
    // Runs anew for each test, so keys and game files are never shared between tests. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        publisher = MakeKey(work, QStringLiteral("release"));
        stranger = MakeKey(work, QStringLiteral("other"));
        game = work.filePath(QStringLiteral("game"));
        ASSERT_TRUE(WriteAll(game + QStringLiteral("/data/a.dat"), QByteArray(3000, 'a')));
        ASSERT_TRUE(WriteAll(game + QStringLiteral("/data/b.dat"), QByteArray("the other file")));
        ASSERT_TRUE(WriteAll(game + QStringLiteral("/readme.txt"), QByteArray("hello")));
    }
    void TearDown() override { folder.Kill(); }

    // Serves the release, runs the launcher once to the end of its run, and returns its standard error.
    QString RunLauncher(const QString& release, const QStringList& keys, QStringList* requests = nullptr) {
        // The server lives only for this call, so the launcher is stamped again with the new
        // address before every start. The game folder outlives the call: what one run installs is
        // what the next run in the same test finds.
        DevServer server(release);
        EXPECT_TRUE(StampLauncher(folder.Path(QStringLiteral("vendaria-launcher")), server.BaseUrl(), keys));
        folder.Start(&bus);
        // The wait is given a total over all launches of the test, not a count for this one,
        // because the bus is shared between them: 2 for the first launch, 4 for the second, 14 for
        // the seventh. Resetting it would let a later wait be met by earlier runs.
        runs += 2;
        EXPECT_TRUE(folder.WaitForRunEnd(bus, runs)) << folder.Errors().toStdString();
        // Ended first, so whatever it wrote is read from the pipe, not only what had arrived.
        folder.Kill();
        const QString errors = folder.Errors();
        // Read after the launcher has ended, so the list is complete, and before the server goes
        // away on return.
        if (requests)
            *requests = server.Requests();
        return errors;
    }

    // Members are destroyed in reverse order: the game folder goes first, then the bus it was
    // started with, and this directory, which holds the keys and releases, last.
    QTemporaryDir work;
    KeyPair publisher;
    KeyPair stranger;
    QString game;
    SessionBus bus;
    GameFolder folder;
    int runs = 0;
};

TEST_F(SignedReleases, AcceptedReleasesAndEveryRefusal) {
    const QString signedRelease = work.filePath(QStringLiteral("signed"));
    ASSERT_TRUE(BuildRelease(game, signedRelease, {QStringLiteral("--sign"), publisher.key}));

    // A copy of the signed release with one change made by someone without the key.
    int copies = 0;
    // Each call fills a folder of its own, copy1, copy2 and so on, then hands its path to the
    // change. The calls stand in the array below, so all the copies are ready before the launcher
    // first runs.
    const auto tampered = [&](const std::function<void(const QString&)>& change) {
        const QString copy = work.filePath(QStringLiteral("copy%1").arg(++copies));
        QDir().mkpath(copy);
        // Called on a temporary, asKeyValueRange takes the map over, so the names and bytes stay
        // valid for the whole loop.
        for (auto [name, bytes] : Snapshot(signedRelease).asKeyValueRange())
            WriteAll(copy + u'/' + name, bytes);
        change(copy);
        return copy;
    };
    const QByteArray manifest = ReadAll(signedRelease + QStringLiteral("/files.xml"));
    // Returns the text from path=" up to, but not including, the line break, so it can be swapped
    // for another entry's text without disturbing the lines around it.
    const auto lineOf = [&](const char* path) {
        const qsizetype at = manifest.indexOf(QByteArray("path=\"") + path);
        return manifest.mid(at, manifest.indexOf('\n', at) - at);
    };

    struct Case {
        const char* what;
        QString release;
    } refused[] = {
        {"one byte of files.xml changed", tampered([&](const QString& copy) {
             QByteArray bytes = manifest;
             // Aims at readme.txt, whose "hello" is 5 bytes long; the other files have 3000 and
             // 14. If that text gets another length, this replaces nothing and the copy stays
             // genuine. The new digit keeps the manifest's length the same.
             bytes.replace("size=\"5\"", "size=\"6\"");
             WriteAll(copy + QStringLiteral("/files.xml"), bytes);
         })},
        {"signature missing",
         tampered([](const QString& copy) { QFile::remove(copy + QStringLiteral("/files.xml.sig")); })},
        {"signature of another key", tampered([&](const QString& copy) {
             // A well-formed signature over the exact manifest, so the key is all that is wrong. A
             // failed ASSERT leaves only this lambda; the copy would then keep its genuine
             // signature.
             const auto signature = SignManifest(manifest, ReadAll(stranger.key));
             ASSERT_TRUE(signature);
             WriteAll(copy + QStringLiteral("/files.xml.sig"), *signature);
         })},
        {"a .bz2 replaced by another file's data, its hashes set to match",
         tampered([&](const QString& copy) {
             // QFile::copy does not overwrite an existing file, so the old one has to go first.
             QFile::remove(copy + QStringLiteral("/data/a.dat.bz2"));
             QFile::copy(copy + QStringLiteral("/data/b.dat.bz2"), copy + QStringLiteral("/data/a.dat.bz2"));
             // Takes the entry of b.dat, renames it to a.dat and puts it where a.dat's entry was.
             // The values after the path then describe the swapped data correctly, which leaves
             // the signature as the only thing that disagrees.
             QByteArray line = lineOf("data\\b.dat");
             line.replace("data\\b.dat", "data\\a.dat");
             QByteArray bytes = manifest;
             bytes.replace(lineOf("data\\a.dat"), line);
             WriteAll(copy + QStringLiteral("/files.xml"), bytes);
         })},
    };
    // One baseline serves all the cases, since each refusal must leave the folder exactly as it
    // was before the first run.
    const auto before = Snapshot(folder.Path());
    for (const Case& c : refused) {
        QStringList requests;
        const QString errors = RunLauncher(c.release, {publisher.pub}, &requests);
        EXPECT_TRUE(errors.contains(kRefusal)) << c.what << ": " << errors.toStdString();
        const auto after = Snapshot(folder.Path());
        EXPECT_EQ(after, before) << c.what << ": the game folder changed: " << Names(after).toStdString();
        // The space after the name keeps requests for files.xml.sig out of the count. Two means
        // the first request and one repeat before the launcher gives up.
        EXPECT_EQ(requests.filter(QStringLiteral("files.xml ")).size(), 2)
            << c.what << ": asked once more\n"
            << requests.join(u'\n').toStdString();
        EXPECT_TRUE(requests.filter(QStringLiteral(".bz2")).isEmpty()) << c.what << ": nothing fetched";
    }

    // The genuine release: every file, checked by SHA-256, and its release time kept.
    const QString errors = RunLauncher(signedRelease, {publisher.pub});
    // Same game folder as the refused runs, so this also shows that earlier refusals do not stand
    // in the way of a good release.
    EXPECT_FALSE(errors.contains(u'[')) << "no box: " << errors.toStdString();
    EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("data/a.dat"))), QByteArray(3000, 'a'));
    EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("readme.txt"))), QByteArray("hello"));
    const QByteArray released = ReadAll(folder.Path(QStringLiteral("released.dat")));
    EXPECT_TRUE(manifest.contains("released=\"" + released.trimmed() + '"')) << released.toStdString();

    // A newer release, then the older one replayed.
    ASSERT_TRUE(WriteAll(game + QStringLiteral("/readme.txt"), QByteArray("hello again")));
    const QString newer = work.filePath(QStringLiteral("newer"));
    ASSERT_TRUE(BuildRelease(game, newer, {QStringLiteral("--sign"), publisher.key}));
    EXPECT_FALSE(RunLauncher(newer, {publisher.pub}).contains(u'['));
    EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("readme.txt"))), QByteArray("hello again"));
    const auto current = Snapshot(folder.Path());
    // This release was accepted above and its signature is still genuine, so the refusal can only
    // come from its being older than the one now installed. The newer one must therefore go in
    // first, and the snapshot be taken between the two runs.
    EXPECT_TRUE(RunLauncher(signedRelease, {publisher.pub}).contains(kRefusal)) << "an older release";
    const auto replayed = Snapshot(folder.Path());
    EXPECT_EQ(replayed, current) << "the replay changed the game folder: " << Names(replayed).toStdString();
}

TEST_F(SignedReleases, SelfUpdateWithoutTheKeyIsRefused) {
    // A launcher stamped for the same server but without the key, offered as the self-update.
    const QString offered = work.filePath(QStringLiteral("offered/vendaria-launcher"));
    QDir().mkpath(QFileInfo(offered).path());
    ASSERT_TRUE(QFile::copy(Bin(QStringLiteral("vendaria-launcher")), offered));
    ASSERT_TRUE(StampLauncher(offered, QStringLiteral("http://127.0.0.1:9/"), {}));
    const QString release = work.filePath(QStringLiteral("self"));
    // The manifest is signed with the right key and passes; what is refused is the launcher it
    // offers.
    ASSERT_TRUE(BuildRelease(game, release,
                             {QStringLiteral("--sign"), publisher.key, QStringLiteral("--self"), offered}));

    const auto before = Snapshot(folder.Path());
    QStringList requests;
    const QString errors = RunLauncher(release, {publisher.pub}, &requests);
    EXPECT_TRUE(errors.contains(kRefusal)) << errors.toStdString();
    // Compares whole entries, status included: the offered launcher was really downloaded, so the
    // refusal came after its content had arrived.
    EXPECT_TRUE(requests.contains(QStringLiteral("GET /vendaria-launcher.bz2 200")))
        << requests.join(u'\n').toStdString();
    const auto after = Snapshot(folder.Path());
    EXPECT_EQ(after, before) << "no new launcher, no script, no game file: " << Names(after).toStdString();
}

// A signed release whose client .bz2 was changed on the server afterwards: the box tells of the mismatch,
// and the installed client keeps its bytes and run bits, so Start runs what the player had.
TEST_F(SignedReleases, ChangedClientOnTheServerNeverTakesTheClientsPlace) {
    // The three scripts differ in one digit and have the same length, so a size check cannot tell
    // them apart. The installed v1 differs from the released v2, which gives the launcher a reason
    // to fetch the client.
    const QByteArray v1 = "#!/bin/sh\necho client 1\n";
    const QByteArray v2 = "#!/bin/sh\necho client 2\n";
    const QByteArray changed = "#!/bin/sh\necho client 6\n";
    const QString client = QStringLiteral("/vendaria-democlient");
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(WriteAll(game + client, v2));
    ASSERT_TRUE(QFile::setPermissions(game + client, executable));
    const QString release = work.filePath(QStringLiteral("signed"));
    // Has to be built while the game folder still holds v2; the changed client is written over it
    // afterwards.
    ASSERT_TRUE(BuildRelease(game, release, {QStringLiteral("--sign"), publisher.key}));
    // The same client with other bytes, compressed by the same tool, put in the signed release's place.
    ASSERT_TRUE(WriteAll(game + client, changed));
    const QString other = work.filePath(QStringLiteral("other"));
    // Left unsigned because only its compressed files are used, never its manifest.
    ASSERT_TRUE(BuildRelease(game, other, {}));
    QFile::remove(release + client + QStringLiteral(".bz2"));
    ASSERT_TRUE(
        QFile::copy(other + client + QStringLiteral(".bz2"), release + client + QStringLiteral(".bz2")));
    // And its pack, under the name the signed manifest gives it.
    const QStringList packs = QDir(release + QStringLiteral("/z")).entryList({QStringLiteral("*.zst")});
    const QStringList otherPacks = QDir(other + QStringLiteral("/z")).entryList({QStringLiteral("*.zst")});
    // Keeps the index below valid for both lists. They come sorted by name and are paired by
    // position; with no packs on either side the loop does nothing.
    ASSERT_EQ(packs.size(), otherPacks.size());
    for (qsizetype i = 0; i < packs.size(); ++i) {
        const QString name = release + QStringLiteral("/z/") + packs[i];
        QFile::remove(name);
        ASSERT_TRUE(QFile::copy(other + QStringLiteral("/z/") + otherPacks[i], name));
    }

    // The name without its leading slash, as folder.Path is given relative names.
    ASSERT_TRUE(WriteAll(folder.Path(client.mid(1)), v1));
    ASSERT_TRUE(QFile::setPermissions(folder.Path(client.mid(1)), executable));
    const QString errors = RunLauncher(release, {publisher.pub});
    // The box carries the client's name instead of the refusal of the whole release: the manifest
    // and its signature are genuine, and only this file fails its check.
    EXPECT_TRUE(errors.contains(QStringLiteral("[vendaria-democlient] Hashes mismatch!\n")))
        << errors.toStdString();
    EXPECT_EQ(ReadAll(folder.Path(client.mid(1))), v1);
    // For a file the test owns, Qt also reports the current user's rights, which setPermissions
    // was not given, so they are added to the expected value.
    EXPECT_EQ(QFile::permissions(folder.Path(client.mid(1))),
              executable | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    // One bad file does not hold back the others: the rest of the release is still installed.
    EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("data/b.dat"))), QByteArray("the other file"));
    EXPECT_FALSE(QFileInfo::exists(folder.Path(QStringLiteral("data.dat"))));
    EXPECT_FALSE(QFileInfo::exists(folder.Path(QStringLiteral(".vendaria-democlient.vendaria-part"))));
}

TEST_F(SignedReleases, LauncherWithoutAKeyTakesASignedReleaseAsBefore) {
    const QString release = work.filePath(QStringLiteral("signed"));
    ASSERT_TRUE(BuildRelease(game, release, {QStringLiteral("--sign"), publisher.key}));
    QStringList requests;
    const QString errors = RunLauncher(release, {}, &requests);
    EXPECT_FALSE(errors.contains(u'[')) << errors.toStdString();
    EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("data/b.dat"))), QByteArray("the other file"));
    // A run with a key leaves this file behind, as the first test checks; without a key no release
    // time is kept, even though the release is signed.
    EXPECT_FALSE(QFileInfo::exists(folder.Path(QStringLiteral("released.dat"))));
    EXPECT_TRUE(requests.filter(QStringLiteral("files.xml.sig")).isEmpty())
        << "the signature is not asked for";
}

} // namespace
