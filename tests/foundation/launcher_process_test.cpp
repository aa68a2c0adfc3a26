/*
 * Runs the built launcher as a separate process and judges it by exit code, standard error and
 * whether it stays alive. The fixture puts an unstamped copy into a temporary folder; a test
 * stamps settings into that copy through Kit, or derives a damaged file from it, and then starts
 * the result. A usable launcher has to outlive a one second wait, while an unusable one has to
 * exit with 1, with or without an error line depending on what it lacks.
 */
#include "tests/foundation/FoundationSupport.h"

#include "platform/ResourceBundle.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr const char* kNoSettings = "[Error] No settings. Please use Kitmaker.exe";

// A game folder with a copy of the built launcher.
class LauncherProcessTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body. Working on a copy leaves the built
    // binary untouched by stamping.
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("vendaria-launcher")), launcher));
    }

    void Stamp(const QString& clientPath = QStringLiteral("game.exe")) {
        const ProcessResult r = Kit({"settings", launcher, "--address", "http://127.0.0.1:1/",
                                     "--client-path", clientPath, "--no-shortcut", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Runs the launcher in its folder on the offscreen platform.
    ProcessResult Start(const QString& exe) { return RunProgram(exe, {}, QFileInfo(exe).path()); }

    // A launcher with settings keeps running; it is ended after a second.
    void ExpectKeepsRunning(const QString& exe) {
        QProcess p;
        p.setWorkingDirectory(QFileInfo(exe).path());
        // Starts from the inherited environment, so library paths and the like survive, and
        // replaces only the platform plugin, which lets the window open without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(exe, {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // False means the second passed with the process still alive. Reading standard error
        // drains it, but the streamed read runs only when this expectation fails, so on the good
        // path the next line still sees everything.
        EXPECT_FALSE(p.waitForFinished(1000)) << p.readAllStandardError().toStdString();
        EXPECT_FALSE(p.readAllStandardError().contains("[Error]"));
        // The second wait reaps the killed process, so p is not destroyed while it runs and a
        // later start in the same test does not overlap it.
        p.kill();
        p.waitForFinished();
    }

    void ExpectNoSettings(const QString& exe) {
        const ProcessResult r = Start(exe);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(kNoSettings)) << r.err.toStdString();
    }

    QTemporaryDir dir;
    // Initialised from dir, so it has to stay declared after it.
    const QString launcher = dir.filePath(QStringLiteral("vendaria-launcher"));
};

} // namespace

TEST_F(LauncherProcessTest, UnstampedLauncherSaysNoSettings) {
    ExpectNoSettings(launcher);
}

TEST_F(LauncherProcessTest, DamagedRecordsAndBundlesSayNoSettings) {
    Stamp();
    const QByteArray stamped = ReadAll(launcher);
    struct Case {
        const char* what;
        QByteArray file;
    };
    QByteArray flipped = stamped;
    // Flipping one bit changes the byte whatever its value was and keeps the length, unlike the
    // cut case.
    flipped[flipped.size() - 80] = static_cast<char>(flipped[flipped.size() - 80] ^ 0x04);
    for (const Case& c : {Case{"bundle cut", stamped.chopped(3)}, Case{"bundle byte flipped", flipped}}) {
        SCOPED_TRACE(c.what);
        const QString exe = dir.filePath(QString::fromLatin1(c.what).replace(u' ', u'-'));
        WriteAll(exe, c.file);
        // Takes over the launcher's permissions, including the execute bit needed to start the new
        // file.
        QFile::setPermissions(exe, QFile::permissions(launcher));
        // Every resource is gone with the bundle; whichever the launcher misses first, it says so and ends.
        const ProcessResult r = Start(exe);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("[Error] ")) << r.err.toStdString();
    }
    // A truncated record (four texts).
    WriteAll(dir.filePath("raw"), QByteArray("\0\0\0\0\0\0\0\0", 8));
    // Eight zero bytes are four length fields of zero, so four empty texts where a record needs
    // six. The command replaces the settings stamped above.
    ASSERT_EQ(Kit({"settings-raw", launcher, dir.filePath("raw")}).exitCode, 0);
    ExpectNoSettings(launcher);
}

TEST_F(LauncherProcessTest, StampedLauncherRunsWhereverItIsCopied) {
    Stamp(QStringLiteral("system\\game.exe"));
    ExpectKeepsRunning(launcher);
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("renamed"));
    ASSERT_TRUE(QFile::copy(launcher, copy));
    ExpectKeepsRunning(copy);
    EXPECT_EQ(Kit({"show", copy}).out, Kit({"show", launcher}).out);
}

TEST_F(LauncherProcessTest, StateFileBesideTheClient) {
    Stamp(QStringLiteral("system\\game.exe"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("system")));
    const QString data = dir.filePath(QStringLiteral("system/data.dat"));
    // The sizes lie around the eight bytes of a full state: nothing, half, exact and one too many.
    // None may stop the launcher.
    for (int size : {0, 4, 8, 9}) {
        SCOPED_TRACE(size);
        WriteAll(data, QByteArray(size, '\x42'));
        ExpectKeepsRunning(launcher);
    }
    // A folder of that name cannot be read: exit 1 without a message.
    ASSERT_TRUE(QFile::remove(data));
    ASSERT_TRUE(QDir().mkdir(data));
    const ProcessResult r = Start(launcher);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    // Error lines start with "[Error]", so a missing bracket shows silence while other output,
    // such as library warnings, is still allowed.
    EXPECT_FALSE(r.err.contains("[")) << r.err.toStdString();
}

// The skin pack is the window's first need: without a usable one the launcher ends with 1 and says nothing.
TEST_F(LauncherProcessTest, UnusableSkinPackEndsWithOneSilently) {
    Stamp();
    // Splitting gives the program bytes and the bundle separately, so a changed bundle can be put
    // behind the same program with its settings intact.
    const platform::BundleSplit split = platform::ResourceBundle::SplitFile(ReadAll(launcher));
    ASSERT_EQ(split.state, platform::BundleSplit::State::Valid);
    const auto type = static_cast<std::uint16_t>(platform::ResourceType::RcData);
    const QByteArray* pack = split.bundle.Find(type, platform::ResourceId::Number(1));
    ASSERT_NE(pack, nullptr);
    QByteArray damaged = *pack;
    damaged[10] = static_cast<char>(damaged[10] ^ 0x10);
    for (const char* what : {"damaged", "missing"}) {
        SCOPED_TRACE(what);
        // A fresh copy each round keeps the damaged pack out of the "missing" case.
        platform::ResourceBundle bundle = split.bundle;
        if (QByteArray(what) == "damaged")
            bundle.Put(type, platform::ResourceId::Number(1), damaged);
        else
            bundle.Remove(type, platform::ResourceId::Number(1));
        const QString exe = dir.filePath(QString::fromLatin1(what));
        // Serialized anew, the bundle is well formed as a whole and only the pack is at fault,
        // unlike the damaged bundles above, which do produce an error line.
        WriteAll(exe, split.base + bundle.Serialize());
        QFile::setPermissions(exe, QFile::permissions(launcher));
        const ProcessResult r = Start(exe);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.err.contains("[")) << r.err.toStdString();
    }
}
