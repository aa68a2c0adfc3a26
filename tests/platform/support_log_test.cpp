// The support log on disk: where it lives, what a run adds, how many runs stay, what never reaches it.
#include "platform/MessageBox.h"
#include "platform/SupportLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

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

// A password is masked where it stands in an address, and nowhere else: a one-letter password leaves that
// letter alone in every other word.
TEST_F(SupportLogTest, OnlyThePasswordPartOfAnAddressIsMasked) {
    ASSERT_TRUE(platform::SupportLog::Open(folder));
    struct Case {
        const char* written;
        const char* logged;
    };
    const Case cases[] = {
        {"box [e] http://player:e@host.example/base/ here",
         "box [e] http://player:***@host.example/base/ here"},
        {"address https://u:p%40ss@h:8443/v/ then https://other:x@y/", //
         "address https://u:***@h:8443/v/ then https://other:***@y/"},
        {"keep http://user@host/ and http://host:8080/ and mail user:pw@host",
         "keep http://user@host/ and http://host:8080/ and mail user:pw@host"},
        {"http://a:b@c@host/x?q=1", "http://a:***@host/x?q=1"},
    };
    for (const Case& c : cases)
        platform::SupportLog::Write(QString::fromUtf8(c.written));
    const QStringList lines = Log().split(u'\n', Qt::SkipEmptyParts).mid(1);
    ASSERT_EQ(lines.size(), std::size(cases)) << Log().toStdString();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[qsizetype(i)].mid(13), QString::fromUtf8(cases[i].logged)) << cases[i].written;
}

// The log folder and file are the player's alone: made 0700 and 0600, tightened when found wider, and a
// link in either place is refused, never written through (what it points at stays as it was).
TEST_F(SupportLogTest, FolderAndFileAreOwnedNeverFollowed) {
    const QString path = platform::SupportLog::PathFor(folder);
    const QString logFolder = QFileInfo(path).path();
    const QString elsewhere = game.filePath(QStringLiteral("elsewhere"));
    const QString target = elsewhere + QStringLiteral("/target.txt");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"fresh", [] {}, true},
        {"found wide",
         [&] {
             QDir().mkpath(logFolder);
             ::chmod(QFile::encodeName(logFolder).constData(), 0755);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("== run old ==\nkept line\n");
             file.close();
             ::chmod(QFile::encodeName(path).constData(), 0644);
         },
         true},
        {"folder is a link",
         [&] {
             QDir().mkpath(QFileInfo(logFolder).path());
             ASSERT_TRUE(QFile::link(elsewhere, logFolder));
         },
         false},
        {"file is a link",
         [&] {
             QDir().mkpath(logFolder);
             ASSERT_TRUE(QFile::link(target, path));
         },
         false},
        {"file is a dangling link",
         [&] {
             QDir().mkpath(logFolder);
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/none.txt"), path));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SupportLog::Close();
        QDir(state.path()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(state.path());
        QDir().mkpath(elsewhere);
        ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
        {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the player's own\n");
        }
        ::chmod(QFile::encodeName(target).constData(), 0644);
        c.arrange();

        EXPECT_EQ(platform::SupportLog::Open(folder), c.opens);
        platform::SupportLog::Write(QStringLiteral("a line"));
        platform::SupportLog::Close();

        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "the link's target keeps its mode";
        EXPECT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("the player's own\n"));
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"target.txt"});
        if (!c.opens)
            continue;
        ASSERT_EQ(::lstat(QFile::encodeName(logFolder).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(Log().endsWith(QStringLiteral(" a line\n"))) << Log().toStdString();
        if (std::string(c.name) == "found wide") {
            EXPECT_TRUE(Log().startsWith(QStringLiteral("== run old ==\nkept line\n")));
        }
    }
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
