/*
 * Prepares launcher copies carrying test settings and builds the windows on them. StampCopy copies
 * the built launcher and runs the kit tool over the copy; the fixture then names that file as the
 * process's resource file before it creates the windows, since they read from it. Runs, window
 * moves and message boxes go to callbacks that append to the fixture's vectors.
 */
#include "tests/window/WindowFixture.h"

#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Static, so the copies last for the whole test process and go with it.
QTemporaryDir& StampDir() {
    static QTemporaryDir dir;
    return dir;
}

} // namespace

int RunTool(const QString& name, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(qEnvironmentVariable("VENDARIA_BIN") + u'/' + name, arguments);
    // A failed start, a crash and a run past 60 seconds all give -1.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// The order matters: a test pairs these rows by index with the website, forum, Facebook and
// register buttons.
const char* const kTestLinks[4][2] = {{"site", "https://site.example/"},
                                      {"forum", "https://chat.example/invite/abc"},
                                      {"facebook", "https://social.example/page"},
                                      {"register", "https://site.example/Register"}};

namespace {

QString StampCopy(const QString& name, const QStringList& links) {
    const QString copy = StampDir().filePath(name);
    // QFile::copy does not overwrite, so a copy left by an earlier call must go first.
    QFile::remove(copy);
    if (!QFile::copy(qEnvironmentVariable("VENDARIA_BIN") + QStringLiteral("/vendaria-launcher"), copy))
        return {};
    // Port 9 on loopback: nothing answers, should a real run ever start.
    QStringList arguments{QStringLiteral("settings"),        copy,
                          QStringLiteral("--address"),       QStringLiteral("http://127.0.0.1:9/"),
                          QStringLiteral("--shortcut-name"), QStringLiteral("Vendaria Test"),
                          QStringLiteral("--no-shortcut"),   QStringLiteral("1"),
                          QStringLiteral("--client-path"),   QStringLiteral("client")};
    for (const QString& link : links)
        arguments << QStringLiteral("--link") << link;
    return RunTool(QStringLiteral("vendaria-kit"), arguments) == 0 ? copy : QString();
}

} // namespace

QString StampedLauncher() {
    static QString path;
    // Only a success is remembered; after a failure the path stays empty and the next call tries
    // again.
    if (path.isEmpty()) {
        QStringList links;
        for (const auto& link : kTestLinks)
            links << QString::fromLatin1(link[0]) + u'=' + QString::fromLatin1(link[1]);
        path = StampCopy(QStringLiteral("vendaria-launcher"), links);
    }
    return path;
}

QString StampedLauncherWithLinks(const QStringList& links) {
    return StampCopy(QStringLiteral("vendaria-launcher-links"), links);
}

// The callbacks capture this, so windows made with these options must not outlive the fixture.
MainFormOptions WindowTest::Recording() {
    MainFormOptions options;
    options.runStarter = [this](TMainForm&, bool fullCheck) { runs.push_back(fullCheck); };
    options.windowMover = [this](QWidget*, QPoint at) { drags.push_back(at); };
    return options;
}

void WindowTest::RecreateWindows(const QString& launcher) {
    windows.reset();
    platform::SetResourceFile(launcher);
    windows = std::make_unique<LauncherWindows>(Recording());
    // Back to the shared copy once the windows are built, so whatever reads resources later finds
    // the usual settings.
    platform::SetResourceFile(StampedLauncher());
}

void WindowTest::SetUp() {
    // Checked for each test: a failed suite set-up only marks its tests skipped, hiding a broken kit.
    const QString launcher = StampedLauncher();
    ASSERT_FALSE(launcher.isEmpty()) << "cannot stamp a launcher copy";
    platform::SetResourceFile(launcher);
    platform::SetMessageBoxPresenter([this](const QString& text, const QString& caption, platform::MbIcon) {
        boxes.push_back({text, caption});
    });
    windows = std::make_unique<LauncherWindows>(Recording());
    ASSERT_NE(windows->MainForm(), nullptr);
    ASSERT_NE(windows->MainFormFG(), nullptr);
}

void WindowTest::TearDown() {
    // Windows first: a box raised while they close still reaches the recorder. The presenter
    // captures this, so it must be cleared before the fixture ends.
    windows.reset();
    platform::SetMessageBoxPresenter({});
}

QPoint WindowTest::GlobalCentre(QWidget* control) {
    return control->mapToGlobal(control->rect().center());
}
