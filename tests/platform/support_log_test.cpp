// The support log on disk: where it lives, what a run adds, how many runs stay, what never reaches it.
#include "platform/MessageBox.h"
#include "platform/SupportLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SupportLogTest : public testing::Test {
protected:
    void SetUp() override {
        saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        QDir().mkpath(game.filePath(QStringLiteral("My Game")));
        folder = game.filePath(QStringLiteral("My Game"));
        platform::SetMessageBoxPresenter([](const QString&, const QString&, platform::MbIcon) {});
    }
    void TearDown() override {
        platform::SupportLog::Close();
        platform::SetMessageBoxPresenter({});
        qputenv("XDG_STATE_HOME", saved);
    }
    QString Log() const {
        QFile file(platform::SupportLog::PathFor(folder));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir state;
    QTemporaryDir game;
    QString folder;
    QByteArray saved;
};

TEST_F(SupportLogTest, OneFilePerGameFolderUnderTheStateHome) {
    const QString path = platform::SupportLog::PathFor(folder);
    EXPECT_TRUE(path.startsWith(state.path() + QStringLiteral("/vendaria/My_Game-"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".log")));
    EXPECT_EQ(platform::SupportLog::PathFor(folder + u'/'), path) << "the same folder, written otherwise";
    QDir().mkpath(game.filePath(QStringLiteral("other/My Game")));
    EXPECT_NE(platform::SupportLog::PathFor(game.filePath(QStringLiteral("other/My Game"))), path);

    platform::SupportLog::Write(QStringLiteral("before the log is open"));
    ASSERT_TRUE(platform::SupportLog::Open(folder));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0)
        << "the player's own";
    platform::SupportLog::Write(QStringLiteral("two\nlines"));
    platform::MessageBox(QStringLiteral("text"), QStringLiteral("caption"));
    platform::SupportLog::WriteExit(3, QStringLiteral("test"));
    const QStringList lines = Log().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << Log().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("== run ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" two\\nlines")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" box [caption] text")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" exit 3 (test)")));
}

TEST_F(SupportLogTest, KeepsTheLastRunsAndCutsALongOne) {
    for (int run = 0; run < platform::SupportLog::kKeptRuns + 3; ++run) {
        ASSERT_TRUE(platform::SupportLog::Open(folder));
        platform::SupportLog::Write(QStringLiteral("run number %1").arg(run));
    }
    const QString kept = Log();
    EXPECT_EQ(kept.count(QStringLiteral("== run ")), platform::SupportLog::kKeptRuns);
    EXPECT_FALSE(kept.contains(QStringLiteral("run number 2\n")));
    EXPECT_TRUE(kept.contains(QStringLiteral("run number 3\n")));
    EXPECT_TRUE(kept.contains(QStringLiteral("run number 7\n")));

    const QString line(1000, u'x');
    for (int i = 0; i < 400; ++i)
        platform::SupportLog::Write(line);
    platform::SupportLog::WriteExit(0, QStringLiteral("window closed"));
    const QString log = Log();
    const qsizetype lastRun = log.lastIndexOf(QStringLiteral("== run "));
    EXPECT_LE(log.size() - lastRun, platform::SupportLog::kRunLimit + 200);
    EXPECT_EQ(log.count(QStringLiteral("(further lines of this run left out)")), 1);
    EXPECT_TRUE(log.endsWith(QStringLiteral(" exit 0 (window closed)\n")));
}

TEST_F(SupportLogTest, SecretsAndPasswordsNeverReachTheFile) {
    ASSERT_TRUE(platform::SupportLog::Open(folder));
    platform::SupportLog::AddSecret(QStringLiteral("0123456789ABCDEF01234567"));
    platform::SupportLog::Write(QStringLiteral("token 0123456789ABCDEF01234567 here"));
    EXPECT_FALSE(Log().contains(QStringLiteral("0123456789ABCDEF01234567")));
    EXPECT_TRUE(Log().contains(QStringLiteral("token *** here")));

    struct Case {
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"https://user:pw@patch.example/v/", "https://user@patch.example/v/"},
        {"http://patch.example/v/?key=abc#frag", "http://patch.example/v/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"user:pw@no-scheme/", "***@no-scheme/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SupportLog::Address(QString::fromUtf8(c.address)), QString::fromUtf8(c.shown))
            << c.address;
}

// A state folder that cannot be made (a file stands in its place): no log, no failure.
TEST_F(SupportLogTest, NoLogWhereNoneCanBeWritten) {
    QFile blocker(state.filePath(QStringLiteral("vendaria")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(platform::SupportLog::Open(folder));
    EXPECT_FALSE(platform::SupportLog::IsOpen());
    platform::SupportLog::Write(QStringLiteral("nowhere"));
}

} // namespace
