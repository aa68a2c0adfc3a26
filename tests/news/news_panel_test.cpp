// The news panel in the real window: which address it loads, when it shows, and what it intercepts once
// it has a page.
#include "tests/news/NewsFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

namespace {

QByteArray Resource(const QString& text) {
    return text.toUtf8();
}

// A loopback port where nothing listens.
quint16 ClosedPort() {
    // With no port named, the system picks a free one. The number has to be read before close,
    // because a server that is not listening reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TEST_F(NewsPanel, WithoutAnAddressThereIsNoPanel) {
    // Three ways to have no address: no resource at all, a resource of no bytes, and one of white
    // space only.
    for (const std::optional<QByteArray>& resource :
         {std::optional<QByteArray>(), std::optional<QByteArray>(""), std::optional<QByteArray>(" \r\n")}) {
        SCOPED_TRACE(resource ? resource->toStdString() : "no resource");
        OpenWindow(resource);
        EXPECT_EQ(View(), nullptr);
        EXPECT_FALSE(Fg().browserReady);
        // Runs the event loop for a moment, so that a box posted for later would show up before
        // the check.
        QTest::qWait(50);
        EXPECT_TRUE(boxes.empty());
        // Ends this pass and prepares the next by hand; the framework's own TearDown then closes
        // the state the last SetUp made.
        TearDown();
        SetUp();
    }
    EXPECT_TRUE(server->Requests().isEmpty());
}

// A launcher folder without the plugin, or one whose plugin cannot load (the browser engine missing on
// the system fails the same way): no panel, no box, and the window is complete.
TEST_F(NewsPanel, WithoutAUsablePluginThereIsNoPanelAndNoBox) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.so"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Starts with the ELF signature but holds no valid library, so the file exists and looks right
    // at first yet cannot be loaded.
    file.write("\x7f"
               "ELF but no more");
    file.close();
    // A path that does not exist, a broken library and a folder in place of a file.
    for (const QString& plugin : {dir.filePath(QStringLiteral("missing.so")), garbage, dir.path()}) {
        SCOPED_TRACE(plugin.toStdString());
        // Set on each pass, because SetUp puts the built plugin's path back. The address below is
        // a good one, which leaves the plugin as the reason for the missing panel.
        options.newsPlugin = plugin;
        OpenWindow(Resource(server->Url(QStringLiteral("/news.html"))));
        EXPECT_EQ(View(), nullptr);
        EXPECT_FALSE(Fg().browserReady);
        EXPECT_NE(Fg().Panel1, nullptr);
        EXPECT_NE(Fg().StartBtn, nullptr);
        QTest::qWait(50);
        EXPECT_TRUE(boxes.empty());
        TearDown();
        SetUp();
    }
    EXPECT_TRUE(server->Requests().isEmpty());
}

TEST_F(NewsPanel, CompletedPageShowsThePanelInFrontOfPanel1) {
    // A byte-order mark and the line end an editor leaves do not matter.
    OpenWindow("\xEF\xBB\xBF  " + Resource(server->Url(QStringLiteral("/news.html"))) + "\r\n");
    ASSERT_NE(Page(), nullptr);
    // Loading goes on in the event loop, which has not run since OpenWindow returned, so the
    // hidden state can still be seen here.
    EXPECT_TRUE(View()->isHidden()) << "shown before its page completed";
    EXPECT_FALSE(Fg().browserReady);
    ASSERT_TRUE(WaitReady());
    EXPECT_TRUE(View()->isVisible());
    // The panel covers x 772 to 1523 and y 8 to 28, so the point (780, 10) used below lies just
    // inside its top left corner.
    EXPECT_EQ(View()->geometry(), QRect(772, 8, 752, 21));
    const QObjectList order = Fg().children();
    // Qt paints later siblings over earlier ones, so a higher index among the children means in
    // front.
    EXPECT_LT(order.indexOf(Fg().Panel1), order.indexOf(View()));
    // childAt may return the view or the inner widget it draws through; either one proves that the
    // panel is on top.
    EXPECT_EQ(Fg().childAt(780, 10) == View() || View()->isAncestorOf(Fg().childAt(780, 10)), true)
        << "the panel is not the topmost control at its place";
    // The window is cut to a mask, and a panel outside it would count as visible without being
    // seen.
    EXPECT_TRUE(Fg().mask().contains(QPoint(780, 10)));
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
    EXPECT_EQ(server->Requests(), QStringList{QStringLiteral("/news.html")});
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(NewsPanel, AsRootWithTheSandboxOnNoPageStarts) {
    ASSERT_EQ(::geteuid(), 0u) << "tests run as root";
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // The browser engine would end this process: the panel must not create a page.
    OpenWindow(Resource(server->Url(QStringLiteral("/news.html"))));
    // Put back before the checks, so that the tests after this one run with the setting they
    // expect.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    EXPECT_EQ(View(), nullptr);
    QTest::qWait(50);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(server->Requests().isEmpty());
}

TEST_F(NewsPanel, PageThatFailsToLoadLeavesThePanelHidden) {
    // One address is answered with a 404 and a page body, the other is refused at the connection;
    // both must count as a failed load.
    const QString addresses[] = {server->Url(QStringLiteral("/missing.html")),
                                 QStringLiteral("http://127.0.0.1:%1/news.html").arg(ClosedPort())};
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        OpenWindow(Resource(address));
        ASSERT_NE(Page(), nullptr);
        // Attached after the load was started, which is in time because the signal arrives only
        // once the wait below runs the event loop.
        QSignalSpy finished(Page(), &QWebEnginePage::loadFinished);
        ASSERT_TRUE(finished.wait(20000));
        EXPECT_FALSE(finished.first().first().toBool());
        // Leaves the panel time to react to the failed load, so a late appearance would be caught.
        QTest::qWait(100);
        EXPECT_FALSE(Fg().browserReady);
        EXPECT_TRUE(View()->isHidden());
        EXPECT_TRUE(urls.opened.isEmpty());
        EXPECT_TRUE(boxes.empty());
        TearDown();
        SetUp();
    }
}

TEST_F(NewsPanel, UnusableAddressIsReportedAndLoadsNothing) {
    // In turn: a scheme that is not for web pages, no scheme, no host, and a local file.
    for (const char* address :
         {"ftp://127.0.0.1/news.html", "news.example.com/today", "http://", "file:///etc/hostname"}) {
        SCOPED_TRACE(address);
        OpenWindow(QByteArray(address));
        EXPECT_EQ(View(), nullptr);
        // The box need not be up when OpenWindow returns, so the test waits for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("News"));
        // The message must quote the address exactly as the resource has it.
        EXPECT_TRUE(boxes[0].text.endsWith(QLatin1String(address))) << boxes[0].text.toStdString();
        EXPECT_EQ(boxes[0].icon, platform::MbIcon::Warning);
        TearDown();
        SetUp();
    }
}

TEST_F(NewsPanel, BeforeTheFirstPageNavigationsAreNotIntercepted) {
    // A script that leaves while the page loads, and a server redirect.
    for (const char* start : {"/redirecting.html", "/moved"}) {
        SCOPED_TRACE(start);
        OpenWindow(Resource(server->Url(QLatin1String(start))));
        ASSERT_TRUE(WaitReady());
        // Both starts must end on the news page inside the panel; had the move been intercepted,
        // the address would be in urls.opened.
        EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
        EXPECT_EQ(Evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("News"));
        EXPECT_TRUE(urls.opened.isEmpty());
        EXPECT_TRUE(boxes.empty());
        TearDown();
        SetUp();
    }
}

TEST_F(NewsPanel, BeforeTheFirstPageANewWindowOpensInTheBrowserWithoutABox) {
    OpenWindow(Resource(server->Url(QStringLiteral("/opening.html"))));
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !urls.opened.isEmpty(); }, 10000));
    EXPECT_EQ(urls.opened, QStringList{server->Url(QStringLiteral("/popup.html"))});
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/opening.html")));
    // The popup's address was handed over without the panel fetching the page itself.
    EXPECT_FALSE(server->Requests().contains(QStringLiteral("/popup.html")));
    QTest::qWait(50);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(NewsPanel, AfterTheFirstPageALinkClickGoesToTheBrowserAndThePanelStays) {
    OpenWindow(Resource(server->Url(QStringLiteral("/news.html"))));
    ASSERT_TRUE(WaitReady());
    // Created once the first page is complete, so its load is not counted and the first entry
    // belongs to the click.
    QSignalSpy finished(Page(), &QWebEnginePage::loadFinished);
    Click(QStringLiteral("follow"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !urls.opened.isEmpty(); }, 10000));
    EXPECT_EQ(urls.opened, QStringList{server->Url(QStringLiteral("/elsewhere.html"))});
    // The refused navigation ends in a failed load of its own; it leaves the panel as it was.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_FALSE(finished.first().first().toBool());
    QTest::qWait(100);
    EXPECT_TRUE(Fg().browserReady);
    EXPECT_TRUE(View()->isVisible());
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
    EXPECT_EQ(Evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("News"));
    // Still the single request from the start: the link's target was never fetched and the news
    // page was not loaded again.
    EXPECT_EQ(server->Requests(), QStringList{QStringLiteral("/news.html")});
    EXPECT_TRUE(boxes.empty());

    // And so does the next one.
    urls.opened.clear();
    Click(QStringLiteral("follow"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !urls.opened.isEmpty(); }, 10000));
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
}

TEST_F(NewsPanel, AfterTheFirstPageNewWindowsAreRefusedWithTheBox) {
    OpenWindow(Resource(server->Url(QStringLiteral("/news.html"))));
    ASSERT_TRUE(WaitReady());
    // The same request made by script and by a real click. The script ends in 1 so that Evaluate
    // gets a plain number back and not a window object.
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"window.open", [&] { Evaluate(QStringLiteral("window.open('/popup.html'); 1")); }},
        {"link with a target", [&] { Click(QStringLiteral("blank")); }},
    };
    for (const auto& [how, request] : requests) {
        SCOPED_TRACE(how);
        // Each way must raise exactly one box, so the one from the pass before has to go first.
        boxes.clear();
        request();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("NewWindow2"));
        // The box shows the address of the page in the panel, not that of the refused window.
        EXPECT_EQ(boxes[0].text, server->Url(QStringLiteral("/news.html")));
        EXPECT_EQ(boxes[0].icon, platform::MbIcon::Information);
    }
    QTest::qWait(100);
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_FALSE(server->Requests().contains(QStringLiteral("/popup.html")));
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
    EXPECT_TRUE(View()->isVisible());
}

TEST_F(NewsPanel, AfterTheFirstPageOnlyWebAndMailAddressesReachTheDesktop) {
    OpenWindow(Resource(server->Url(QStringLiteral("/news.html"))));
    ASSERT_TRUE(WaitReady());
    // Clicked before the mail link, so the wait for the mail address also gives this click time to
    // act. The exact list below then shows that the smb address was dropped.
    Click(QStringLiteral("share"));
    Click(QStringLiteral("mail"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !urls.opened.isEmpty(); }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(urls.opened, QStringList{QStringLiteral("mailto:news@example.com")});
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
}

TEST_F(NewsPanel, FramesThePageFillsItselfStayInside) {
    OpenWindow(Resource(server->Url(QStringLiteral("/news.html"))));
    ASSERT_TRUE(WaitReady());
    Evaluate(QStringLiteral("const f = document.createElement('iframe'); f.src = '/frame.html';"
                            " document.body.appendChild(f); 1"));
    // The server seeing the frame's request proves that it loaded in the panel, although the first
    // page is complete and link clicks are intercepted by now.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server->Requests().contains(QStringLiteral("/frame.html")); }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_EQ(Page()->url().toString(), server->Url(QStringLiteral("/news.html")));
}

} // namespace
