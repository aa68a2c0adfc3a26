// The desktop shortcut as a freedesktop entry under a temporary home.
#include "Units/window/Misc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class DesktopEntry : public ::testing::Test {
protected:
    void SetUp() override {
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
        desktop = home.filePath(QStringLiteral("Desktop"));
        QDir().mkpath(desktop);
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), desktop);
    }
    void TearDown() override {
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }
    QString ReadEntry(const QString& name) {
        QFile file(desktop + u'/' + name + QStringLiteral(".desktop"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir home;
    QString desktop;
    QByteArray savedHome, savedConfig;
};

TEST_F(DesktopEntry, WritesAnExecutableEntryAndReplacesIt) {
    CreateDesktopIcon(QStringLiteral("/opt/game/vendaria-launcher"), QStringLiteral("Vendaria"),
                      QStringLiteral("/opt/game/"), QStringLiteral("Play Vendaria"));
    const QString text = ReadEntry(QStringLiteral("Vendaria"));
    EXPECT_EQ(text,
              QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vendaria\n"
                             "Comment=Play Vendaria\nExec=\"/opt/game/vendaria-launcher\"\nPath=/opt/game/\n"
                             "Terminal=false\n"));
    EXPECT_TRUE(QFileInfo(desktop + QStringLiteral("/Vendaria.desktop")).permissions() &
                QFileDevice::ExeOwner);
    CreateDesktopIcon(QStringLiteral("/elsewhere/launcher"), QStringLiteral("Vendaria"),
                      QStringLiteral("/elsewhere/"), QStringLiteral("Play Vendaria"));
    EXPECT_TRUE(
        ReadEntry(QStringLiteral("Vendaria")).contains(QStringLiteral("Exec=\"/elsewhere/launcher\"")));
    EXPECT_EQ(QDir(desktop).entryList(QDir::Files), QStringList{QStringLiteral("Vendaria.desktop")});
}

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
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Written aside, then renamed: the test never reads a half-written marker.
        script.write("#!/bin/sh\npwd > \"" + marker.toUtf8() + ".part\" && mv \"" + marker.toUtf8() +
                     ".part\" \"" + marker.toUtf8() + "\"\n");
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
    while (!QFile::exists(marker) && clock.elapsed() < 10000)
        QThread::msleep(20);
    QFile ran(marker);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly)) << "the entry did not run the program";
    EXPECT_EQ(QString::fromUtf8(ran.readAll()).trimmed(), QDir(folder).canonicalPath()) << "working folder";
}

TEST(DesktopEntryText, EscapesEveryValue) {
    EXPECT_EQ(QuoteExecArgument(QStringLiteral("a b\"c`d$e\\f%g")),
              QStringLiteral("\"a b\\\"c\\`d\\$e\\\\f%%g\""));
    EXPECT_EQ(EscapeDesktopString(QStringLiteral(" lead\\n\nt\tr\r")),
              QStringLiteral("\\slead\\\\n\\nt\\tr\\r"));
    const QString text = DesktopEntryText(QStringLiteral("/p/x"), QStringLiteral("N\nType=Link"),
                                          QStringLiteral("/p/"), QStringLiteral("d"));
    EXPECT_FALSE(text.contains(QStringLiteral("\nType=Link"))) << "a line break in a name adds no key";
}

} // namespace
