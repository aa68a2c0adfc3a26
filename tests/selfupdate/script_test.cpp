// update.sh as the shell runs it: real /bin/sh, real files, a real process to end.
#include "engine/UpdateScript.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/engine/RunRecorder.h"
#include "tests/engine/TestData.h"
#include "tests/selfupdate/StandIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(UpdateScript, TextForTheLauncherReplacedBesideItself) {
    UpdateScriptValues values;
    values.pid = 4242;
    values.exe = QStringLiteral("vendaria-launcher");
    values.path = QStringLiteral("vendaria-launcher");
    values.renameNew = true;
    values.scriptPath = QStringLiteral("/games/v/update.sh");
    // The pause is left at its default, which comes out as 20 rounds of 0.1 s, so the old process
    // has about 2 seconds before the kill. The launcher starts with & so that the script can go on
    // and remove itself.
    const QByteArray expected =
        "#!/bin/sh\n"
        "n=0\n"
        "while kill -0 4242 2>/dev/null && [ $n -lt 20 ]; do sleep 0.1; n=$((n+1)); done\n"
        "kill 4242 2>/dev/null\n"
        "mv -f -- './vendaria-launcher.new' './vendaria-launcher'\n"
        "chmod +x -- './vendaria-launcher'\n"
        "'./vendaria-launcher' &\n"
        "rm -f -- '/games/v/update.sh'\n";
    EXPECT_EQ(UpdateScriptText(values).toStdString(), expected.toStdString());
}

TEST(UpdateScript, OtherNameHasNoRenameAndQuotesEachQuote) {
    UpdateScriptValues values;
    values.pid = 7;
    values.exe = QStringLiteral("Launcher");
    // The backslash must come out as a slash, and the quote must close the quoted word, stand
    // escaped and open it again: bin\it's becomes './bin/it'\''s'.
    values.path = QStringLiteral("bin\\it's");
    values.renameNew = false;
    values.scriptPath = QStringLiteral("/g/update.sh");
    const QByteArray text = UpdateScriptText(values);
    EXPECT_FALSE(text.contains("mv "));
    // The line breaks at both ends pin two whole lines in sequence: the old file is removed
    // directly after its process was told to end.
    EXPECT_TRUE(text.contains("\nkill 7 2>/dev/null\nrm -f -- './Launcher'\n"));
    EXPECT_TRUE(text.contains("\n'./bin/it'\\''s' &\n"));
}

TEST(UpdateScript, NulInANameIsRefused) {
    UpdateScriptValues values;
    values.exe = QStringLiteral("a");
    // A shell word cannot carry a NUL, so such a name could not reach the commands whole; the text
    // must be refused with an exception instead of being cut at b.
    values.path = QStringLiteral("b") + QChar(u'\0') + QStringLiteral("c");
    values.scriptPath = QStringLiteral("/g/update.sh");
    EXPECT_THROW(UpdateScriptText(values), platform::Exception);
}

// The old launcher ends by itself soon after it started the script: the script waits for that instead of
// ending it, and only then puts the new file in its place, with one rename.
TEST(UpdateScript, OldLauncherLeavesByItselfBeforeTheSwap) {
    GameFolder folder;
    const QString target = folder.Path() + QStringLiteral("vendaria-launcher");
    WriteWholeFile(target.toStdString(), "old launcher");
    WriteWholeFile((target + QStringLiteral(".new")).toStdString(), kNewLauncher);

    OldProcess old(QStringLiteral("0.5"));
    // renameNew is not set here, so the move of the .new file expected below depends on its
    // default.
    UpdateScriptValues values;
    values.pid = old.Pid();
    values.exe = QStringLiteral("vendaria-launcher");
    values.path = QStringLiteral("vendaria-launcher");
    values.scriptPath = folder.Path() + QStringLiteral("update.sh");
    // Far longer than the old process lives, so that a script that signals it instead of waiting
    // shows up in LeftByItself.
    values.pauseSeconds = 10;
    const QByteArray text = UpdateScriptText(values);
    // Nothing removes the old file before the rename replaces it.
    EXPECT_FALSE(text.contains("rm -f -- './vendaria-launcher'"));
    // Counts the name only at the end of a line. The start command ends in " &" and the source of
    // the rename in ".new'", so neither adds to the 2.
    EXPECT_EQ(text.count("'./vendaria-launcher'\n"), 2) << "the rename and the chmod name it";
    WriteUpdateScript(values.scriptPath, text);
    const pid_t shell = StartUpdateScript(values.scriptPath);
    ASSERT_GT(shell, 0);

    EXPECT_TRUE(old.LeftByItself());
    ASSERT_TRUE(WaitForChild(shell));
    // The shell does not wait for the launcher it put in the background, so this file may appear
    // after the shell has ended.
    ASSERT_TRUE(WaitForFile(folder.Path() + QStringLiteral("started")));
    EXPECT_EQ(ReadWholeFile(target.toStdString()), kNewLauncher);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".new")));
}

TEST(UpdateScript, UnwritableScriptRaises) {
    GameFolder folder;
    WriteWholeFile(folder.File("plain"), "x");
    // A file where a folder should be: ENOTDIR.
    EXPECT_THROW(WriteUpdateScript(folder.Path() + QStringLiteral("plain/update.sh"), "#!/bin/sh\n"),
                 platform::Exception);
}

struct Names {
    // Names the test as well as the failure output, so it must stay unique in the table even after
    // other characters became underscores.
    const char* label;
    QString exe;
    // In the manifest's form, where a backslash parts folders; the test converts it before it
    // touches the disk.
    QString path;
    // True when the new file waits as path plus ".new" and has to be moved. It does not follow
    // from the names: the "line break" row has two different names and still a rename.
    bool renameNew;
};

// Names that would run commands, split into words or read as options if the script let the shell see
// them; each must only ever be a name.
const Names kHostile[] = {
    {"plain", QStringLiteral("vendaria-launcher"), QStringLiteral("vendaria-launcher"), true},
    {"spaces", QStringLiteral("old launcher"), QStringLiteral("new  launcher"), false},
    {"quote", QStringLiteral("it's"), QStringLiteral("it's"), true},
    {"command substitution", QStringLiteral("$(touch MARKER)"), QStringLiteral("$(touch MARKER)"), true},
    {"backticks", QStringLiteral("old"), QStringLiteral("`touch MARKER`"), false},
    {"semicolon", QStringLiteral("x; touch MARKER"), QStringLiteral("y; touch MARKER"), false},
    {"line break", QStringLiteral("old"), QStringLiteral("x\ntouch MARKER\n"), true},
    {"closing quote", QStringLiteral("old"), QStringLiteral("x' ; touch MARKER ; '"), true},
    {"redirection and pipe", QStringLiteral("a >MARKER"), QStringLiteral("b | touch MARKER &"), false},
    {"options", QStringLiteral("-rf"), QStringLiteral("--help"), true},
    {"glob and variable", QStringLiteral("*"), QStringLiteral("$HOME${IFS}touch MARKER"), false},
    {"sub-folder", QStringLiteral("old"), QStringLiteral("sub\\-$(touch MARKER)"), false},
};

// googletest finds this by the argument's type and prints the label instead of the struct's raw
// bytes.
void PrintTo(const Names& names, std::ostream* os) {
    *os << names.label;
}

class HostileNames : public testing::TestWithParam<Names> {};

TEST_P(HostileNames, ScriptRunsOnlyItsSteps) {
    const Names& names = GetParam();
    GameFolder folder;
    // Needed by the row whose path lies in sub; the new launcher could not be written there
    // otherwise.
    QDir(folder.Path()).mkpath(QStringLiteral("sub"));
    const QString exe = folder.Path() + names.exe;
    const QString target = folder.Path() + platform::DiskPath(names.path);
    // Rows with equal names all have renameNew set, so the new file never overwrites the old one
    // before the script runs.
    const QString fetched = names.renameNew ? target + QStringLiteral(".new") : target;
    WriteWholeFile(exe.toStdString(), "old launcher");
    WriteWholeFile(fetched.toStdString(), kNewLauncher);
    // A decoy that a split or globbed name would remove.
    WriteWholeFile(folder.File("keep"), "keep");

    OldProcess old;
    UpdateScriptValues values;
    values.pid = old.Pid();
    values.exe = names.exe;
    values.path = names.path;
    values.renameNew = names.renameNew;
    values.scriptPath = folder.Path() + QStringLiteral("update.sh");
    values.pauseSeconds = 0;
    WriteUpdateScript(values.scriptPath, UpdateScriptText(values));
    const pid_t shell = StartUpdateScript(values.scriptPath);
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(WaitForChild(shell));

    ASSERT_TRUE(WaitForFile(folder.Path() + QStringLiteral("started")));
    // The file holds the folder the new launcher ran in. canonicalPath resolves symbolic links
    // that the temporary path may contain.
    EXPECT_EQ(ReadWholeFile(folder.File("started")),
              QDir(folder.Path()).canonicalPath().toStdString() + "\n");
    EXPECT_TRUE(old.Ended());
    // A name that ran as a command would create MARKER in the script's working folder.
    EXPECT_FALSE(QFileInfo::exists(folder.Path() + QStringLiteral("MARKER")));
    // With equal names the new launcher now lies at exe, so only a different old name has to be
    // gone.
    if (exe != target) {
        EXPECT_FALSE(QFileInfo::exists(exe));
    }
    EXPECT_EQ(ReadWholeFile(target.toStdString()), kNewLauncher);
    EXPECT_TRUE(IsExecutable(target));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".new")));
    EXPECT_FALSE(QFileInfo::exists(values.scriptPath));
    EXPECT_EQ(ReadWholeFile(folder.File("keep")), "keep");
}

INSTANTIATE_TEST_SUITE_P(Table, HostileNames, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Names>& param) {
                             // googletest takes letters, digits and underscores in these names, so
                             // "closing quote" becomes closing_quote.
                             std::string name;
                             // The cast keeps a negative char from std::isalnum, whose behaviour
                             // is undefined for it.
                             for (const char c : std::string(param.param.label))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
