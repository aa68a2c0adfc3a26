// The desktop shortcut as a freedesktop entry under a temporary home.
#include "window/Misc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Writes desktop shortcuts and menu entries into a temporary home, then checks the files by
// reading them back. SetUp points HOME and two XDG variables at that home, because the functions
// under test take no target folder and must find it through the environment; TearDown puts the
// saved values back. Two tests also hand the entries to external tools, gio and
// desktop-file-validate, and skip that last part when the tool is absent, after the checks that
// don't need it. The final test covers the text helpers alone and needs neither the fixture nor a
// home.
class DesktopEntry : public ::testing::Test {
protected:
    void SetUp() override {
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        savedData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
        desktop = home.filePath(QStringLiteral("Desktop"));
        QDir().mkpath(desktop);
        // On Linux, Qt may read the desktop folder from user-dirs.dirs under XDG_CONFIG_HOME, so
        // that variable had to move along with HOME. If Qt still resolves another folder, this
        // fatal check keeps the test body from running and writing there.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), desktop);
    }
    void TearDown() override {
        // The environment belongs to the whole process: without this, later tests in the same
        // binary would look for a home that is deleted along with the fixture.
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
        qputenv("XDG_DATA_HOME", savedData);
    }
    // Gives an empty string when the entry can't be opened, so a missing file shows up as a failed
    // comparison in the caller.
    QString ReadEntry(const QString& name) {
        QFile file(desktop + u'/' + name + QStringLiteral(".desktop"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Deleted with its contents when the fixture goes. GoogleTest builds a new fixture for each
    // test, so no entry carries over from one test to the next.
    QTemporaryDir home;
    QString desktop;
    QByteArray savedHome, savedConfig, savedData;
};

TEST_F(DesktopEntry, WritesAnExecutableEntryAndReplacesIt) {
    CreateDesktopIcon(QStringLiteral("/opt/game/vendaria-launcher"), QStringLiteral("Vendaria"),
                      QStringLiteral("/opt/game/"), QStringLiteral("Play Vendaria"));
    const QString text = ReadEntry(QStringLiteral("Vendaria"));
    // The whole text is compared, so this also pins the order of the keys, the quotes around Exec
    // but not Path, and the absence of an Icon line when no icon is passed.
    EXPECT_EQ(text,
              QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vendaria\n"
                             "Comment=Play Vendaria\nExec=\"/opt/game/vendaria-launcher\"\nPath=/opt/game/\n"
                             "Terminal=false\n"));
    EXPECT_TRUE(QFileInfo(desktop + QStringLiteral("/Vendaria.desktop")).permissions() &
                QFileDevice::ExeOwner);
    // The same name with another target must land in the same file; the listing below would show a
    // second file if the name were made unique instead.
    CreateDesktopIcon(QStringLiteral("/elsewhere/launcher"), QStringLiteral("Vendaria"),
                      QStringLiteral("/elsewhere/"), QStringLiteral("Play Vendaria"));
    EXPECT_TRUE(
        ReadEntry(QStringLiteral("Vendaria")).contains(QStringLiteral("Exec=\"/elsewhere/launcher\"")));
    EXPECT_EQ(QDir(desktop).entryList(QDir::Files), QStringList{QStringLiteral("Vendaria.desktop")});
}

// The name becomes part of the file name, so a separator in it would move the file. "../Escape"
// would end up as Escape.desktop directly in the home, which is why the home is searched as well
// as the desktop.
TEST_F(DesktopEntry, WritesNothingForAnEmptyNameOrOneLeavingTheDesktop) {
    for (const char* name : {"", "../Escape", "a/b", ".."})
        CreateDesktopIcon(QStringLiteral("/x"), QString::fromLatin1(name), QStringLiteral("/"),
                          QStringLiteral("d"));
    EXPECT_TRUE(QDir(desktop).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("*.desktop")}, QDir::Files).isEmpty());
}

TEST_F(DesktopEntry, QuotingKeepsWhatTheEntryRuns) {
    // The program lies at a path full of what the format treats specially; GLib's own launcher, which
    // knows nothing of our code, must run exactly that program. ('%' is written "%%" as the format asks,
    // but GLib looks for the program before it expands that, so '%' stays in the name here.)
    const QString folder = home.filePath(QStringLiteral("My \"Games\" $HOME `x` \\ dir"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/run me.sh");
    const QString marker = home.filePath(QStringLiteral("ran"));
    {
        // The block closes the script before it is launched: that flushes the text, and Linux can
        // refuse to execute a file that is still open for writing.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Written aside, then renamed: the test never reads a half-written marker.
        script.write("#!/bin/sh\npwd > \"" + marker.toUtf8() + ".part\" && mv \"" + marker.toUtf8() +
                     ".part\" \"" + marker.toUtf8() + "\"\n");
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Goes both into the Name key and into the file name. It holds no slash, so unlike the names
    // in the test above it must be accepted.
    const QString name = QStringLiteral("Name with %f and \"quotes\"");
    CreateDesktopIcon(program, name, folder + u'/', QStringLiteral("Play Vendaria"));
    const QString entry = desktop + u'/' + name + QStringLiteral(".desktop");
    ASSERT_TRUE(QFile::exists(entry));
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    QProcess gio;
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    ASSERT_TRUE(gio.waitForFinished(20000));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    QElapsedTimer clock;
    clock.start();
    // A zero exit code from gio says that the launch was accepted, not that the program has
    // finished, so the marker is polled every 20 ms for up to ten seconds.
    while (!QFile::exists(marker) && clock.elapsed() < 10000)
        QThread::msleep(20);
    QFile ran(marker);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly)) << "the entry did not run the program";
    // The temporary folder may be reached through a symbolic link while pwd prints the resolved
    // path, hence the canonical form; trimming drops the line break pwd adds.
    EXPECT_EQ(QString::fromUtf8(ran.readAll()).trimmed(), QDir(folder).canonicalPath()) << "working folder";
}

// desktop-file-validate's verdict on a file: its output, empty when it found nothing to say.
QString Validate(const QString& file) {
    QProcess validate;
    // With both streams merged, a complaint counts whichever one the tool writes it to.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {file});
    if (!validate.waitForFinished(20000))
        return QStringLiteral("did not finish");
    const QString output = QString::fromUtf8(validate.readAll()).trimmed();
    // A warning with exit code 0 still counts as a complaint, and so does a silent non-zero exit,
    // which gives " (exit 1)" for code 1.
    return validate.exitCode() == 0 && output.isEmpty()
               ? QString()
               : output + QStringLiteral(" (exit ") + QString::number(validate.exitCode()) + u')';
}

// The menu entry and the shortcut as the launcher writes them: the icon in the user's hicolor theme, the
// same desktop ID everywhere, and both files valid by the freedesktop validator.
TEST_F(DesktopEntry, MenuEntryWithIconAndTheShortcutAreValid) {
    const QString folder = home.filePath(QStringLiteral("Games/Vendaria \"$x\" %d"));
    const QString id = LauncherDesktopId(folder + u'/');
    // At least two parts joined by dots, none starting with a digit: "a.b1" matches, "a.1b" and a
    // plain "a" don't.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    // A trailing slash must not change the ID, while another folder must give another one;
    // otherwise two installations would overwrite each other's menu entry and icon.
    EXPECT_EQ(LauncherDesktopId(folder), id);
    EXPECT_NE(LauncherDesktopId(home.filePath(QStringLiteral("Other"))), id);

    QImage skin(800, 600, QImage::Format_ARGB32);
    skin.fill(qRgba(10, 120, 200, 255));
    const QString target = folder + QStringLiteral("/vendaria-launcher");
    ASSERT_TRUE(InstallMenuEntry(id, target, QStringLiteral("Vendaria"), folder + u'/',
                                 QStringLiteral("Play Vendaria"), skin, QStringLiteral("vendaria-launcher")));
    CreateDesktopIcon(target, QStringLiteral("Vendaria"), folder + u'/', QStringLiteral("Play Vendaria"),
                      {id, QStringLiteral("vendaria-launcher"), QString()});

    const QString data = home.filePath(QStringLiteral(".local/share"));
    const QString menu = data + QStringLiteral("/applications/") + id + QStringLiteral(".desktop");
    QFile file(menu);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Each expected line is searched with a line break on both sides, so a longer value that
    // merely starts the same doesn't pass.
    for (const QString& line :
         {QStringLiteral("Icon=") + id, QStringLiteral("StartupWMClass=vendaria-launcher"),
          QStringLiteral("Categories=Game;"), QStringLiteral("Name=Vendaria")})
        EXPECT_TRUE(text.contains(u'\n' + line + u'\n')) << line.toStdString() << "\n" << text.toStdString();
    const QImage icon(data + QStringLiteral("/icons/hicolor/256x256/apps/") + id + QStringLiteral(".png"));
    ASSERT_EQ(icon.size(), QSize(256, 256));
    EXPECT_EQ(icon.pixel(128, 128), qRgba(10, 120, 200, 255));
    // 800x600 fitted into 256x256 becomes 256x192, which leaves 32 clear rows above and below when
    // centred. Row 5 lies in the upper band, row 128 in the picture.
    EXPECT_EQ(qAlpha(icon.pixel(128, 5)), 0) << "the wide picture is scaled into the square";
    EXPECT_TRUE(ReadEntry(QStringLiteral("Vendaria")).contains(QStringLiteral("\nIcon=") + id + u'\n'));

    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    EXPECT_EQ(Validate(menu), QString());
    EXPECT_EQ(Validate(desktop + QStringLiteral("/Vendaria.desktop")), QString());
}

TEST(DesktopEntryText, EscapesEveryValue) {
    // Inside the quotes, the double quote, backtick, dollar and backslash each get a backslash,
    // while a percent sign is doubled because a single one would start a field code.
    EXPECT_EQ(QuoteExecArgument(QStringLiteral("a b\"c`d$e\\f%g")),
              QStringLiteral("\"a b\\\"c\\`d\\$e\\\\f%%g\""));
    // The leading space is written as \s because readers drop plain spaces after the equals sign.
    EXPECT_EQ(EscapeDesktopString(QStringLiteral(" lead\\n\nt\tr\r")),
              QStringLiteral("\\slead\\\\n\\nt\\tr\\r"));
    const QString text = DesktopEntryText(QStringLiteral("/p/x"), QStringLiteral("N\nType=Link"),
                                          QStringLiteral("/p/"), QStringLiteral("d"));
    EXPECT_FALSE(text.contains(QStringLiteral("\nType=Link"))) << "a line break in a name adds no key";
}

} // namespace
