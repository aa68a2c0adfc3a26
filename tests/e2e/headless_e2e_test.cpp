// vendaria-update and the launcher bring two folders up to date from one release: the same files, the same
// data.dat.
#include "formats/Settings.h"
#include "tests/e2e/LauncherProcess.h"

#include "tests/support/dev_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

QByteArray Content(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 99991u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char((i / 2048) % 2 ? x >> 24 : 'a' + (x >> 24) % 5);
    }
    return bytes;
}

// Every file below the folder and its content, but the programs the test put there.
std::map<QString, QByteArray> Tree(const QString& root) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (name.startsWith(QStringLiteral("vendaria-")))
            continue;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        tree[name] = file.readAll();
    }
    return tree;
}

TEST(HeadlessEndToEnd, SameFolderAndDataDatAsTheLauncher) {
    Release release;
    release.AddFile(QStringLiteral("data/x.dat"), Content(5000, 1));
    release.AddFile(QStringLiteral("data/sub/y.dat"), Content(90000, 2));
    release.AddFile(QStringLiteral("readme.txt"), Content(300, 3));
    release.AddFile(QStringLiteral("big/large.bin"), Content(10000000, 4));
    ASSERT_TRUE(release.Build());
    DevServer server(release.Out());

    SessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    GameFolder launched;
    ASSERT_TRUE(launched.Stamp(server.BaseUrl()));
    launched.Start(&bus);
    ASSERT_TRUE(launched.WaitForRunEnd(bus, 2)) << launched.Errors().toStdString();
    launched.Kill();

    // The headless run takes its settings from the same stamped launcher.
    QTemporaryDir headless;
    QProcess update;
    update.start(Bin(QStringLiteral("vendaria-update")),
                 {QStringLiteral("--launcher"), launched.Path(QStringLiteral("vendaria-launcher")),
                  QStringLiteral("--dir"), headless.path()});
    ASSERT_TRUE(update.waitForFinished(120000));
    EXPECT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();

    const auto expected = Tree(launched.Path());
    const auto got = Tree(headless.path());
    EXPECT_TRUE(expected.count(QStringLiteral("data.dat")));
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name.toStdString();
        EXPECT_TRUE(it->second == bytes) << name.toStdString();
    }
}

// A stamped address without its "/" ends the program at once, as in the launcher: the JSON report still
// ends with its end event.
TEST(HeadlessEndToEnd, AnAddressWithoutItsSlashStillEndsTheReport) {
    GameFolder stamped;
    ASSERT_TRUE(stamped.StampRaw(
        BuildSettingsRecord({QString(), QStringLiteral("http://127.0.0.1:9/x"), QStringLiteral("Vendaria"),
                             QStringLiteral("0"), QString(), QStringLiteral("vendaria-democlient")})));
    QTemporaryDir headless;
    QProcess update;
    update.start(Bin(QStringLiteral("vendaria-update")),
                 {QStringLiteral("--launcher"), stamped.Path(QStringLiteral("vendaria-launcher")),
                  QStringLiteral("--dir"), headless.path(), QStringLiteral("--json")});
    ASSERT_TRUE(update.waitForFinished(60000));
    EXPECT_EQ(update.exitCode(), 1);
    EXPECT_TRUE(update.readAllStandardError().contains("[Error] Address is not ending with \"/\"!"));
    const QList<QByteArray> lines = update.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.back().startsWith(R"({"event":"end","exit":1,)")) << lines.back().toStdString();
    EXPECT_TRUE(lines.back().contains(R"("result":"failed")")) << lines.back().toStdString();
}

} // namespace
