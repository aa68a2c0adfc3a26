/*
 * Runs the launcher's windows against a stamped copy of the launcher and a local web server. The
 * copy and the server are made once for the suite; each OpenWindow call then rewrites or removes
 * the copy's news resource through the kit tool and builds new windows from it. Windows, recorded
 * boxes, opened addresses and the click flag are reset by SetUp. WaitReady, Evaluate and Click go
 * through the windows and the page unchecked, so they need an OpenWindow that produced a panel.
 */
#include "tests/news/NewsFixture.h"

#include "news/NewsPanel.h"
#include "platform/Resources.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

NewsServer* NewsPanel::server = nullptr;

namespace {

// Made on first use and deleted with its contents at process exit, so the launcher copy in it
// outlasts the single tests.
QTemporaryDir& StampDir() {
    static QTemporaryDir dir;
    return dir;
}

QString LauncherCopy() {
    return StampDir().filePath(QStringLiteral("vendaria-launcher"));
}

// Gives the tool's exit code, or -1 when it does not start, crashes or runs past 60 seconds, so a
// comparison with 0 covers each kind of failure.
int Kit(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/vendaria-kit"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

} // namespace

void NewsPanel::SetUpTestSuite() {
    server = new NewsServer;
    ASSERT_TRUE(StampDir().isValid());
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/vendaria-launcher"),
                            LauncherCopy()));
    // Port 9 on loopback: nothing answers, should a real run ever start.
    ASSERT_EQ(Kit({QStringLiteral("settings"), LauncherCopy(), QStringLiteral("--address"),
                   QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("--shortcut-name"),
                   QStringLiteral("Vendaria News Test"), QStringLiteral("--no-shortcut"), QStringLiteral("1"),
                   QStringLiteral("--client-path"), QStringLiteral("client")}),
              0);
}

void NewsPanel::TearDownTestSuite() {
    platform::SetResourceFile(QString());
    delete server;
    server = nullptr;
}

// Tests that loop over several cases call TearDown and SetUp themselves, so the state left by the
// previous pass has to be cleared here and not left to a new fixture object.
void NewsPanel::SetUp() {
    server->ClearRequests();
    inputReady_ = false;
    boxes.clear();
    urls.opened.clear();
    // The presenter holds this fixture's address, so TearDown has to replace it before the fixture
    // goes.
    platform::SetMessageBoxPresenter(
        [this](const QString& text, const QString& caption, platform::MbIcon icon) {
            boxes.push_back({text, caption, icon});
        });
    options.runStarter = [](TMainForm&, bool) {};
    // The plugin as built, beside the launcher rather than beside this test.
    options.newsPlugin =
        qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/lib/") + QLatin1String(kNewsPluginFile);
}

void NewsPanel::TearDown() {
    // Windows go first, so a box raised while they close still reaches the recorder.
    windows.reset();
    platform::SetMessageBoxPresenter({});
}

void NewsPanel::OpenWindow(const std::optional<QByteArray>& newsResource) {
    // An engaged but empty value still stores a resource of no bytes; only nullopt takes the
    // remove branch.
    if (newsResource) {
        const QString file = StampDir().filePath(QStringLiteral("url.txt"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(*newsResource);
        out.close();
        ASSERT_EQ(Kit({QStringLiteral("put"), LauncherCopy(), QStringLiteral("rcdata"),
                       QLatin1String(kNewsResource), file}),
                  0);
    } else {
        // The exit code is not checked, as the copy may hold no such resource to remove.
        Kit({QStringLiteral("remove"), LauncherCopy(), QStringLiteral("rcdata"),
             QLatin1String(kNewsResource)});
    }
    // Comes after the copy is rewritten and before the windows are made, so that they start from
    // the resource just stored.
    platform::SetResourceFile(LauncherCopy());
    windows = std::make_unique<LauncherWindows>(options);
    ASSERT_NE(windows->MainFormFG(), nullptr);
}

QWebEngineView* NewsPanel::View() const {
    return windows && windows->MainFormFG()
               ? qobject_cast<QWebEngineView*>(windows->MainFormFG()->newsBrowser.get())
               : nullptr;
}

QWebEnginePage* NewsPanel::Page() const {
    // Not View()->page(): that would make a page where there is none.
    return View() ? View()->findChild<QWebEnginePage*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool NewsPanel::WaitReady() const {
    return QTest::qWaitFor([this] { return windows->MainFormFG()->browserReady; }, 20000);
}

// The page answers asynchronously: qWaitFor runs the event loop until the callback has set done.
// After 10 seconds without an answer the test is marked failed and the caller gets an invalid
// QVariant.
QVariant NewsPanel::Evaluate(const QString& script) const {
    QVariant result;
    bool done = false;
    Page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        ADD_FAILURE() << "no answer from the page to " << script.toStdString();
    return result;
}

// For "blank" at left 100, width 100 and height 21 this gives (150, 11), as 10.5 rounds up. An
// unknown id makes the script throw, the list is not of size 2, and the result is (0, 0).
QPoint NewsPanel::ElementCentre(const QString& id) const {
    const QVariantList centre =
        Evaluate(QStringLiteral(
                     "(function () { const r = document.getElementById('%1').getBoundingClientRect();"
                     " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()")
                     .arg(id))
            .toList();
    if (centre.size() != 2)
        return {};
    return {centre[0].toInt(), centre[1].toInt()};
}

void NewsPanel::WaitForInput() {
    Evaluate(QStringLiteral("window.seenPresses = 0;"
                            " document.addEventListener('mousedown', () => ++window.seenPresses); 1"));
    for (int attempt = 0; attempt < 20 && !inputReady_; ++attempt) {
        // The web view hands its input to an inner widget, its focus proxy, so the click must be
        // sent there when there is one.
        QWidget* target = View()->focusProxy() ? View()->focusProxy() : View();
        // Right of every link of the test pages.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(700, 10));
        inputReady_ =
            QTest::qWaitFor([&] { return Evaluate(QStringLiteral("window.seenPresses")).toInt() > 0; }, 1000);
    }
    ASSERT_TRUE(inputReady_) << "the page never saw a click";
}

void NewsPanel::Click(const QString& id) {
    if (!inputReady_)
        WaitForInput();
    const QPoint at = ElementCentre(id);
    QWidget* target = View()->focusProxy() ? View()->focusProxy() : View();
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}
