// Close, Minimise, the links, Full check and Start with its launch token.
#include "tests/window/WindowFixture.h"

#include "formats/Settings.h"
#include "platform/Counter.h"
#include "platform/Files.h"
#include "window/MainWndLaunch.h"
#include "window/RunPresenter.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A token is three 8-digit hex words: the second argument, that value XOR the first, and the
// third. In the second case 0xFFFFFFFF XOR 0x0000ABCD gives FFFF5432, so the tick shows only after
// XOR with the first word.
TEST(LaunchToken, ThreeUpperCaseHexWordsWithTheTickHidden) {
    EXPECT_EQ(MakeLaunchToken(0x12345678u, 0, 0x7FFFFFFEu), QStringLiteral("00000000123456787FFFFFFE"));
    EXPECT_EQ(MakeLaunchToken(0xFFFFFFFFu, 0x0000ABCDu, 1), QStringLiteral("0000ABCDFFFF543200000001"));
    LaunchTokens tokens;
    // The tick is read on both sides of Next, so the one inside the token must lie between them.
    const std::uint32_t before = platform::TickCount();
    const QString token = tokens.Next();
    const std::uint32_t after = platform::TickCount();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{24}$")).match(token).hasMatch())
        << token.toStdString();
    const std::uint32_t r1 = token.left(8).toUInt(nullptr, 16);
    // XOR with the first word again undoes the hiding and yields the tick.
    const std::uint32_t tick = r1 ^ token.mid(8, 8).toUInt(nullptr, 16);
    EXPECT_LE(r1, 2147483646u);
    EXPECT_LE(token.mid(16).toUInt(nullptr, 16), 2147483646u);
    // Unsigned differences from the first reading keep the comparison right even if the tick
    // counter wraps in between.
    EXPECT_LE(tick - before, after - before);
    EXPECT_NE(tokens.Next().left(8), tokens.Next().left(8)) << "a fresh number each time";
}

TEST(LoadedModule, TheLauncherAndItsLibrariesButNotAClient) {
    EXPECT_TRUE(IsLoadedModule(platform::ExecutablePath()));
    // The same program spelt with an extra "./" must still be recognised, so a plain string
    // comparison would not do.
    EXPECT_TRUE(IsLoadedModule(platform::ExecutableFolder() + u'.' + u'/' + platform::ExecutableName()));
    EXPECT_FALSE(
        IsLoadedModule(qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/vendaria-democlient")));
    EXPECT_FALSE(IsLoadedModule(QStringLiteral("/nonexistent/client")));
}

using Commands = WindowTest;

TEST_F(Commands, LinkButtonsOpenTheirStampedAddresses) {
    UrlRecorder urls;
    // Same order as kTestLinks, since the loop compares button i with row i.
    TImgBtn* const buttons[] = {Fg().WebsiteBtn, Fg().ForumBtn, Fg().FbBtn, Fg().CpBtn};
    for (int i = 0; i < 4; ++i) {
        // Cleared each time, so the comparison also catches a click that opens more than one
        // address.
        urls.opened.clear();
        TImgBtn* button = buttons[i];
        EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(urls.opened, QStringList{QString::fromLatin1(kTestLinks[i][1])})
            << button->objectName().toStdString();
    }
}

// A link stamped empty or not at all hides its button: no address of another server stands in. The
// region of the window leaves the hidden buttons out.
TEST_F(Commands, ALinkWithNoAddressHidesItsButton) {
    // Covers both ways to have no address: register is given an empty one, site and facebook are
    // not given at all.
    const QString launcher = StampedLauncherWithLinks(
        {QStringLiteral("forum=https://chat.example/x"), QStringLiteral("register=")});
    ASSERT_FALSE(launcher.isEmpty());
    RecreateWindows(launcher);
    UrlRecorder urls;
    EXPECT_TRUE(Fg().ForumBtn->isVisible());
    for (TImgBtn* hidden : {Fg().WebsiteBtn, Fg().FbBtn, Fg().CpBtn}) {
        SCOPED_TRACE(hidden->objectName().toStdString());
        EXPECT_FALSE(hidden->isVisible());
        EXPECT_FALSE(Fg().mask().contains(hidden->geometry().center()));
    }
    // The handlers are called directly because a user cannot click a hidden button; website and
    // register must open nothing, leaving the forum address as the only entry.
    Fg().WebsiteBtnClick(nullptr);
    Fg().CpBtnClick(nullptr);
    Fg().ForumBtnClick(nullptr);
    EXPECT_EQ(urls.opened, QStringList{QStringLiteral("https://chat.example/x")});
}

// Every button speaks its name to assistive technology, is reached with Tab and pressed with Enter or
// Space; the status line reads as text.
TEST_F(Commands, ButtonsAndStatusThroughTheAccessibilityInterface) {
    const std::pair<TImgBtn*, const char*> named[] = {
        {Fg().CloseBtn, "Close"},     {Fg().MinBtn, "Minimise"},
        {Fg().WebsiteBtn, "Website"}, {Fg().ForumBtn, "Forum"},
        {Fg().FbBtn, "Facebook"},     {Fg().CpBtn, "Register"},
        {Fg().StartBtn, "Start"},     {Fg().FullCheckBtn, "Full check"},
        {Fg().engBtn, "English"},     {Fg().secondlangBtn, "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
        {Fg().LbBtn, "Board"}};
    for (const auto& [button, name] : named) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        // Stops the test here, since the pointer is dereferenced next.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(name)) << button->objectName().toStdString();
        EXPECT_EQ(a->role(), QAccessible::Button);
        // Masked, because a focus policy may hold click or wheel focus besides Tab.
        EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }

    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Fg().lblStatus);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), Fg().lblStatus->text());
    EXPECT_FALSE(status->text(QAccessible::Name).isEmpty());

    // Start, reached with Tab once a run has enabled it, pressed with Enter, then by its press action.
    int presses = 0;
    QObject::disconnect(Fg().StartBtn, SIGNAL(clicked()), &Fg(), nullptr); // no client, no closing
    QObject::connect(Fg().StartBtn, &TImgBtn::clicked, [&] { ++presses; });
    Fg().StartBtn->SetEnabled(true);
    // Bg is the top-level window that holds Fg's controls, and key focus needs an active window.
    Bg().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Bg()));
    Fg().CloseBtn->setFocus(Qt::OtherFocusReason);
    // Twenty steps bound the walk, so a broken Tab chain fails the check below rather than looping
    // for ever.
    for (int tabs = 0; tabs < 20 && QApplication::focusWidget() != Fg().StartBtn; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Fg().StartBtn);
    QTest::keyClick(Fg().StartBtn, Qt::Key_Return);
    QTest::keyClick(Fg().StartBtn, Qt::Key_Space);
    QAccessibleInterface* start = QAccessible::queryAccessibleInterface(Fg().StartBtn);
    start->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // One press each from Return, Space and the accessibility action.
    EXPECT_EQ(presses, 3);
    // While the button is disabled, neither the key nor the action may add to the three.
    Fg().StartBtn->SetEnabled(false);
    QTest::keyClick(Fg().StartBtn, Qt::Key_Return);
    start->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(presses, 3);
}

// Start with the shipped pictures, and a run that ends before the button's first animation tick (its
// frames are cut again at the next tick): no box, and Start plays its frames at its laid-out size.
TEST_F(Commands, StartAnimatesWhenTheRunEndsBeforeItsFirstTick) {
    TImgBtn& start = *Fg().StartBtn;
    // 60 frames of 40 pixels make the 2400-pixel strip; once the ticks have cut it, the button
    // must measure one frame, 201 by 40.
    start.SetFramesCount(60);
    start.SetEnabled(true);
    EXPECT_EQ(start.size(), QSize(201, 2400)) << "the whole strip, until the tick";
    start.OnTimer();
    start.OnTimer();
    // front() is evaluated only when the check fails, and then a box exists.
    EXPECT_TRUE(boxes.empty()) << boxes.front().caption.toStdString();
    EXPECT_EQ(start.size(), QSize(201, 40));
    EXPECT_EQ(start.Frames(TImgBtn::Up).size(), 60u);
    EXPECT_EQ(start.Frames(TImgBtn::Over).size(), 60u);
}

TEST_F(Commands, MinimiseTakesBothWindowsToTheTaskbar) {
    QTest::mouseClick(Fg().MinBtn, Qt::LeftButton, {}, Fg().MinBtn->rect().center());
    EXPECT_TRUE(Bg().isMinimized());
    // Fg lies inside Bg's window, so minimising Bg takes both away.
    EXPECT_EQ(Fg().window(), &Bg());
}

TEST_F(Commands, CloseEndsTheProcessAtOnceWithZero) {
    // The threadsafe style runs the test again in a fresh process up to the click, instead of
    // going on in a bare fork of this one, where other threads would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(QTest::mouseClick(Fg().CloseBtn, Qt::LeftButton, {}, Fg().CloseBtn->rect().center()),
                testing::ExitedWithCode(0), "");
}

// A run the launcher cannot go on from ends it, with the code of each end; the others leave it running.
TEST(RunPresenter, EndsTheProgramWhereTheRunCannotGoOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        RunEnd end;
        int code;
    } ending[] = {{RunEnd::FetchFailed, 0}, {RunEnd::FolderFailed, 1}, {RunEnd::Unusable, 1}};
    for (const auto& c : ending) {
        // 99 is reached only if Ended returns, so a run end that fails to exit shows as the wrong
        // code.
        EXPECT_EXIT(
            {
                RunPresenter host;
                host.Ended(RunOutcome{c.end, {}, 0, 0, {}});
                std::_Exit(99);
            },
            testing::ExitedWithCode(c.code), "")
            << static_cast<int>(c.end);
    }
    // These run in the test process itself: should one of them exit, the whole test program would
    // end here.
    RunPresenter host;
    for (RunEnd end : {RunEnd::Current, RunEnd::Updated, RunEnd::Mismatched, RunEnd::Failed, RunEnd::Refused,
                       RunEnd::Stopped, RunEnd::CheckedOnly})
        host.Ended(RunOutcome{end, {}, 0, 0, {}});
}

TEST_F(Commands, FullCheckDisablesBothButtonsAndStartsAFullRun) {
    Fg().StartBtn->SetEnabled(true);
    Fg().FullCheckBtn->SetEnabled(true);
    QTest::mouseClick(Fg().FullCheckBtn, Qt::LeftButton, {}, QPoint(23, 37));
    EXPECT_FALSE(Fg().StartBtn->Enabled());
    EXPECT_FALSE(Fg().FullCheckBtn->Enabled());
    // Two runs are expected: an ordinary one from before the click, then the full one it starts.
    EXPECT_EQ(runs, (std::vector<bool>{false, true}));
}

// Lets tests aim the launcher at a client of their own. Both overrides need the windows that Fg()
// dereferences, so set-up calls the base class first, and tear-down restores the path before the
// base class destroys them.
class StartTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        savedClient = Fg().LauncherSettings().clientPath;
    }
    void TearDown() override {
        Fg().LauncherSettings().clientPath = savedClient;
        WindowTest::TearDown();
    }
    // clientPath leads from the launcher's folder to here.
    void PointClientAt(const QString& path) {
        Fg().LauncherSettings().clientPath = QDir(platform::ExecutableFolder()).relativeFilePath(path);
    }
    // Looks every 20 ms for up to ten seconds. qWait keeps Qt's event loop running meanwhile; the
    // result is empty if the file never appears.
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
    // The copy had no execute bit for others, so the launcher must have set it before starting the
    // client.
    EXPECT_TRUE(QFileInfo(client).permissions() & QFileDevice::ExeOther);
    // Only the child's environment got the token.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("__Quillgate__"));
}

TEST_F(StartTest, ClosesAllTheSameWhenNothingCanBeStartedOrItIsTheLauncher) {
    // First a path with nothing to run, then the launcher itself, which it must not start again.
    for (const QString& path : {QStringLiteral("/nonexistent/client"), platform::ExecutablePath()}) {
        PointClientAt(path);
        // The previous pass closed the window, so each pass shows it again.
        Bg().show();
        ASSERT_TRUE(Bg().isVisible());
        Fg().StartBtn->SetEnabled(false);
        QTest::mouseClick(Fg().StartBtn, Qt::LeftButton, {}, QPoint(100, 20)); // disabled: nothing
        EXPECT_TRUE(Bg().isVisible()) << path.toStdString();
        // Once enabled, the same click must close the window although no client starts.
        Fg().StartBtn->SetEnabled(true);
        QTest::mouseClick(Fg().StartBtn, Qt::LeftButton, {}, QPoint(100, 20));
        EXPECT_FALSE(Bg().isVisible()) << path.toStdString();
        EXPECT_TRUE(boxes.empty()) << "a failed start is not reported";
    }
}

} // namespace
