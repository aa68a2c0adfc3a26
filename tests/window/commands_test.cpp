// Close, Minimise, the links, Full check and Start with its launch token.
#include "tests/window/WindowFixture.h"

#include "Units/formats/Settings.h"
#include "Units/window/MainWndLaunch.h"
#include "Units/window/MainWndLinks.h"
#include "platform/Counter.h"
#include "platform/Files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

TEST(LaunchToken, ThreeUpperCaseHexWordsWithTheTickHidden) {
    EXPECT_EQ(MakeLaunchToken(0x12345678u, 0, 0x7FFFFFFEu), QStringLiteral("00000000123456787FFFFFFE"));
    EXPECT_EQ(MakeLaunchToken(0xFFFFFFFFu, 0x0000ABCDu, 1), QStringLiteral("0000ABCDFFFF543200000001"));
    const std::uint32_t before = platform::TickCount();
    const QString token = NextLaunchToken();
    const std::uint32_t after = platform::TickCount();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{24}$")).match(token).hasMatch())
        << token.toStdString();
    const std::uint32_t r1 = token.left(8).toUInt(nullptr, 16);
    const std::uint32_t tick = r1 ^ token.mid(8, 8).toUInt(nullptr, 16);
    EXPECT_LE(r1, 2147483646u);
    EXPECT_LE(token.mid(16).toUInt(nullptr, 16), 2147483646u);
    EXPECT_LE(tick - before, after - before);
    EXPECT_NE(NextLaunchToken().left(8), NextLaunchToken().left(8)) << "a fresh number each time";
}

TEST(LoadedModule, TheLauncherAndItsLibrariesButNotAClient) {
    EXPECT_TRUE(IsLoadedModule(platform::ExecutablePath()));
    EXPECT_TRUE(IsLoadedModule(platform::ExecutableFolder() + u'.' + u'/' + platform::ExecutableName()));
    EXPECT_FALSE(
        IsLoadedModule(qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/vendaria-democlient")));
    EXPECT_FALSE(IsLoadedModule(QStringLiteral("/nonexistent/client")));
}

using Commands = WindowTest;

TEST_F(Commands, LinkButtonsOpenTheirFixedAddresses) {
    UrlRecorder urls;
    const std::pair<TImgBtn*, const char*> links[] = {{Fg().WebsiteBtn, kWebsiteAddress},
                                                      {Fg().ForumBtn, kForumAddress},
                                                      {Fg().FbBtn, kFacebookAddress},
                                                      {Fg().CpBtn, kRegisterAddress}};
    for (const auto& [button, address] : links) {
        urls.opened.clear();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(urls.opened, QStringList{QString::fromLatin1(address)})
            << button->objectName().toStdString();
    }
    EXPECT_TRUE(QString::fromLatin1(kRegisterAddress).startsWith(QString::fromLatin1(kWebsiteAddress)));
    EXPECT_TRUE(QString::fromLatin1(kWebsiteAddress).endsWith(u'/'));
}

TEST_F(Commands, MinimiseTakesBothWindowsToTheTaskbar) {
    QTest::mouseClick(Fg().MinBtn, Qt::LeftButton, {}, Fg().MinBtn->rect().center());
    EXPECT_TRUE(Bg().isMinimized());
    EXPECT_EQ(Fg().window(), &Bg());
}

TEST_F(Commands, CloseEndsTheProcessAtOnceWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(QTest::mouseClick(Fg().CloseBtn, Qt::LeftButton, {}, Fg().CloseBtn->rect().center()),
                testing::ExitedWithCode(0), "");
}

TEST_F(Commands, FullCheckDisablesBothButtonsAndStartsAFullRun) {
    Fg().StartBtn->SetEnabled(true);
    Fg().FullCheckBtn->SetEnabled(true);
    QTest::mouseClick(Fg().FullCheckBtn, Qt::LeftButton, {}, QPoint(23, 37));
    EXPECT_FALSE(Fg().StartBtn->Enabled());
    EXPECT_FALSE(Fg().FullCheckBtn->Enabled());
    EXPECT_EQ(runs, (std::vector<bool>{false, true}));
}

class StartTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        savedClient = gSettings.clientPath;
    }
    void TearDown() override {
        gSettings.clientPath = savedClient;
        WindowTest::TearDown();
    }
    // clientPath leads from the launcher's folder to here.
    void PointClientAt(const QString& path) {
        gSettings.clientPath = QDir(platform::ExecutableFolder()).relativeFilePath(path);
    }
    static QString WaitForFile(const QString& path) {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(path) && clock.elapsed() < 10000)
            QTest::qWait(20);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString savedClient;
};

TEST_F(StartTest, StartsTheClientWithAValidTokenAndClosesTheWindow) {
    QTemporaryDir game;
    const QString client = game.filePath(QStringLiteral("democlient"));
    ASSERT_TRUE(
        QFile::copy(qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/vendaria-democlient"), client));
    // As fetched: no run bit.
    ASSERT_TRUE(QFile::setPermissions(client, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther));
    PointClientAt(client);
    Fg().StartBtn->SetEnabled(true);
    QTest::mouseClick(Fg().StartBtn, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_FALSE(Bg().isVisible()) << "the main window closes";
    const QString verdict = WaitForFile(game.filePath(QStringLiteral("democlient-verdict.txt")));
    EXPECT_TRUE(verdict.startsWith(QStringLiteral("token valid"))) << verdict.toStdString();
    EXPECT_TRUE(QFileInfo(client).permissions() & QFileDevice::ExeOther);
    // Only the child's environment got the token.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("__Quillgate__"));
}

TEST_F(StartTest, ClosesAllTheSameWhenNothingCanBeStartedOrItIsTheLauncher) {
    for (const QString& path : {QStringLiteral("/nonexistent/client"), platform::ExecutablePath()}) {
        PointClientAt(path);
        Bg().show();
        ASSERT_TRUE(Bg().isVisible());
        Fg().StartBtn->SetEnabled(false);
        QTest::mouseClick(Fg().StartBtn, Qt::LeftButton, {}, QPoint(100, 20)); // disabled: nothing
        EXPECT_TRUE(Bg().isVisible()) << path.toStdString();
        Fg().StartBtn->SetEnabled(true);
        QTest::mouseClick(Fg().StartBtn, Qt::LeftButton, {}, QPoint(100, 20));
        EXPECT_FALSE(Bg().isVisible()) << path.toStdString();
        EXPECT_TRUE(boxes.empty()) << "a failed start is not reported";
    }
}

} // namespace
