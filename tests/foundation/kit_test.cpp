/*
 * Runs the built vendaria-kit as a separate process on a private copy of the launcher, then reads
 * the copy back through ResourceBundle to see what was really written. Settings, links, strings
 * and raw resources are stamped, shown and replaced, and each kind of bad input is tried. Exit
 * code 2 stands for a command line that is refused, 1 for a file or content that cannot be used.
 * Most refusals are followed by a comparison of the whole file, since a refused command must leave
 * it byte for byte as it was.
 */
#include "tests/foundation/FoundationSupport.h"

#include "formats/Settings.h"
#include "platform/ResourceBundle.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a new fixture, and with it a new folder and a fresh launcher without a settings
// record. Stamping in one test therefore can't reach another.
class KitTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("vendaria-launcher")), launcher))
            << BinPath(QStringLiteral("vendaria-launcher")).toStdString() << " to " << launcher.toStdString();
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    // Reads the file anew on each call, so it shows the state after the latest kit run.
    platform::BundleSplit Split() const { return platform::ResourceBundle::SplitFile(ReadAll(launcher)); }
    QByteArray StoredSettings() const {
        // Kept in a local because the pointer from Find is used after this statement. A launcher
        // without the record gives an empty array.
        const auto split = Split();
        const QByteArray* stored = split.bundle.Find(10, platform::ResourceId::Number(kSettingsResourceId));
        return stored ? *stored : QByteArray();
    }

    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this path
    // is made from it.
    const QString launcher = dir.filePath(QStringLiteral("vendaria-launcher"));
};

} // namespace

TEST_F(KitTest, SettingsAreStoredAsDocumentedAndShownBack) {
    // An uneven mode, 0751, that a newly created file would hardly get by default. If the kit
    // replaced the file without carrying the mode over, the check below would see it.
    QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ExeOther);
    // Read back instead of compared with the constants above, since Qt may report further flags
    // for the current user.
    const QFile::Permissions before = QFile::permissions(launcher);
    const QByteArray baseBefore = Split().base;

    // The options come in another order than the fields of the record, and both ways to pass a
    // value are used. The leading space in the last value must survive.
    const ProcessResult r = Kit({"settings", launcher, "--address", "https://patch.example/v/",
                                 "--shortcut-name", "Vendaria Ωmega", "--no-shortcut=0", "--client-path",
                                 "system\\game.exe", "--reserved-flag", " 0"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QFile::permissions(launcher), before);
    EXPECT_EQ(Split().base, baseBefore);
    EXPECT_EQ(Split().state, platform::BundleSplit::State::Valid);

    // Bytes made by python from the documented format and table.
    const QByteArray expected =
        Scrambled(RecordByPython(QStringLiteral(
                      "['', 'https://patch.example/v/', 'Vendaria Ωmega', '0', ' 0', 'system\\\\game.exe']")),
                  ScrambleTableByPython());
    EXPECT_EQ(StoredSettings().toHex(), expected.toHex());

    const ProcessResult show = Kit({"show", launcher});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(show.out), QStringLiteral("reservedText=\naddress=https://patch.example/v/\n"
                                                          "shortcutName=Vendaria Ωmega\nnoShortcut=0\n"
                                                          "reservedFlag= 0\nclientPath=system\\game.exe\n"));

    // Stamping again changes the fields given and keeps the others; an empty value empties one.
    ASSERT_EQ(Kit({"settings", launcher, "--reserved-text", "line\nbreak", "--shortcut-name", ""}).exitCode,
              0);
    // A line break inside a value is shown as a backslash and an n, so each field stays on one
    // line.
    EXPECT_EQ(Kit({"show", launcher}).out, "reservedText=line\\nbreak\naddress=https://patch.example/v/\n"
                                           "shortcutName=\nnoShortcut=0\nreservedFlag= 0\n"
                                           "clientPath=system\\game.exe\n");
    EXPECT_EQ(Split().base, baseBefore);
}

// Links go into the LINKS resource as "name=address" lines; stamping again without them keeps them, and
// NAME= hides one button.
TEST_F(KitTest, LinksAreStampedShownAndReplaced) {
    // The second link has a further "=" in its address, so the name ends at the first one only.
    const ProcessResult r = Kit({"settings", launcher, "--address", "https://patch.example/", "--link",
                                 "site=https://www.example/", "--link=forum=https://chat.example/invite?x=1",
                                 "--link", "register="});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto split = Split();
    const QByteArray* links = split.bundle.Find(10, platform::ResourceId::Name(QStringLiteral("LINKS")));
    ASSERT_NE(links, nullptr);
    // Stored sorted by name, not in the order given.
    EXPECT_EQ(*links, "forum=https://chat.example/invite?x=1\nregister=\nsite=https://www.example/\n");
    EXPECT_TRUE(Kit({"show", launcher})
                    .out.endsWith("clientPath=\nlink.forum=https://chat.example/invite?x=1\nlink.register=\n"
                                  "link.site=https://www.example/\n"));

    // Two runs: the first names no link and must keep all three, the second empties one and must
    // keep the other two.
    ASSERT_EQ(Kit({"settings", launcher, "--address", "https://patch.example/"}).exitCode, 0);
    ASSERT_EQ(Kit({"settings", launcher, "--link", "site="}).exitCode, 0);
    EXPECT_EQ(*Split().bundle.Find(10, platform::ResourceId::Name(QStringLiteral("LINKS"))),
              "forum=https://chat.example/invite?x=1\nregister=\nsite=\n");

    // Refused before anything is written: no such link, no web address, twice, no "=".
    const QByteArray before = ReadAll(launcher);
    for (const char* bad : {"home=https://x.example/", "site=file:///etc/passwd", "site=javascript:alert(1)",
                            "site=https://", "forum", "site=https://a.example/"}) {
        // Starts as a good link, to be given a second time for the last case. The other cases
        // replace the list, so that the bad link stands alone and is the only reason to refuse.
        QStringList args{"settings", launcher, "--link", "site=https://a.example/"};
        if (QByteArray(bad) != "site=https://a.example/")
            args = QStringList{"settings", launcher, "--link", QString::fromUtf8(bad)};
        else
            args << "--link" << QString::fromUtf8(bad);
        const ProcessResult refused = Kit(args);
        EXPECT_EQ(refused.exitCode, 2) << bad << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("link")) << refused.err.toStdString();
    }
    EXPECT_EQ(ReadAll(launcher), before);
}

TEST_F(KitTest, RawRecordsAreScrambledAsGiven) {
    // The literal is split because a hex escape takes all hex digits that follow, and a, b and c
    // are such digits. The size is given since the text holds a zero byte. The record claims 5
    // UTF-16 units, 10 bytes, but only 3 bytes follow.
    const QByteArray raw = QByteArray("\x05\x00"
                                      "abc",
                                      5);
    WriteAll(Path("raw"), raw);
    ASSERT_EQ(Kit({"settings-raw", launcher, Path("raw")}).exitCode, 0);
    // The raw command stores even a record that does not parse; the fault comes up only when it is
    // shown.
    EXPECT_EQ(StoredSettings(), Scrambled(raw, ScrambleTableByPython()));
    const ProcessResult show = Kit({"show", launcher});
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_TRUE(show.err.contains("shorter than its lengths claim")) << show.err.toStdString();
}

TEST_F(KitTest, ResourcesArePutListedAndRemoved) {
    // Ten characters and a zero byte, 11 in all, which shows that content is not cut at a zero.
    WriteAll(Path("font"), QByteArray("font bytes\0", 11));
    WriteAll(Path("pack"), "pack");
    // The type is accepted in either case, and the name is stored in upper case, as the listing
    // and the lookup below expect.
    ASSERT_EQ(Kit({"put", launcher, "rcdata", "TrajanPro", Path("font")}).exitCode, 0);
    ASSERT_EQ(Kit({"put", launcher, "RCDATA", "1", Path("pack")}).exitCode, 0);
    ASSERT_EQ(Kit({"put", launcher, "rcdata", "1", Path("font")}).exitCode, 0); // replaces
    const ProcessResult list = Kit({"list", launcher});
    EXPECT_EQ(list.exitCode, 0);
    const QList<QByteArray> lines = list.out.split('\n');
    EXPECT_TRUE(lines.contains("rcdata 1 11")) << list.out.toStdString();
    EXPECT_TRUE(lines.contains("rcdata TRAJANPRO 11")) << list.out.toStdString();
    // A fresh launcher already has strings, and they are listed ahead of the rcdata entries.
    EXPECT_TRUE(list.out.startsWith("string 0 20\n")) << list.out.toStdString();
    EXPECT_EQ(*Split().bundle.Find(10, platform::ResourceId::Name("TRAJANPRO")),
              QByteArray("font bytes\0", 11));

    ASSERT_EQ(Kit({"remove", launcher, "rcdata", "trajanpro"}).exitCode, 0);
    EXPECT_EQ(Split().bundle.Find(10, platform::ResourceId::Name("TRAJANPRO")), nullptr);
    // Removing what is no longer there is an error and not a silent success.
    const ProcessResult again = Kit({"remove", launcher, "rcdata", "trajanpro"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_FALSE(again.err.isEmpty());
}

TEST_F(KitTest, StringTableIsReplaced) {
    // In a raw literal the escapes reach the JSON parser as written, so decoding them is part of
    // what is tested.
    WriteAll(Path("s.json"), R"({"0": "F|F", "1": "Un", "100": "\u0648\u0627\u062d\u062f"})");
    ASSERT_EQ(Kit({"strings", launcher, Path("s.json")}).exitCode, 0);
    const auto split = Split();
    int strings = 0;
    for (const auto& e : split.bundle.Entries())
        strings += e.type == 6;
    // Exactly the three given: the strings the launcher had before are gone, not merged with the
    // new ones.
    EXPECT_EQ(strings, 3);
    EXPECT_EQ(*split.bundle.Find(6, platform::ResourceId::Number(100)), QString::fromUtf8("واحد").toUtf8());

    const QByteArray before = ReadAll(launcher);
    // In order: broken JSON, an array at the top, a key that is no number, a key one above the
    // 16-bit range, and a value that is no string.
    for (const char* json : {"{", "[\"a\"]", R"({"x": "a"})", R"({"65536": "a"})", R"({"1": 5})"}) {
        WriteAll(Path("bad.json"), json);
        const ProcessResult r = Kit({"strings", launcher, Path("bad.json")});
        EXPECT_EQ(r.exitCode, 1) << json;
        EXPECT_FALSE(r.err.isEmpty()) << json;
    }
    EXPECT_EQ(ReadAll(launcher), before);
}

TEST_F(KitTest, RefusesWhatIsNoLauncher) {
    WriteAll(Path("text"), "just some text");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), Path("true")));
    QByteArray damaged = ReadAll(launcher);
    // Flips a single bit and keeps the length, so the damage can be found only from the content,
    // not from the size.
    damaged[damaged.size() - 100] = static_cast<char>(damaged[damaged.size() - 100] ^ 1);
    WriteAll(Path("damaged"), damaged);
    struct Case {
        QString file;
        const char* says;
    };
    for (const Case& c : {Case{Path("missing"), "no such file"}, Case{dir.path(), "not a file"},
                          Case{Path("text"), "not a Vendaria launcher"},
                          Case{Path("true"), "not a Vendaria launcher"}, Case{Path("damaged"), "damaged"}}) {
        // The missing file and the folder have no bytes to compare, so they are left out here and
        // after the runs.
        const QByteArray before = QFileInfo(c.file).isFile() ? ReadAll(c.file) : QByteArray();
        // One of the three commands would write, the other two only read; all must give the same
        // reason.
        for (const QStringList& args :
             {QStringList{"show", c.file}, QStringList{"settings", c.file, "--address", "http://x/"},
              QStringList{"list", c.file}}) {
            const ProcessResult r = Kit(args);
            EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
            EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        }
        if (QFileInfo(c.file).isFile()) {
            EXPECT_EQ(ReadAll(c.file), before);
        }
    }
    // The untouched launcher is recognised as one; it fails for a different reason, having never
    // been stamped.
    const ProcessResult unstamped = Kit({"show", launcher});
    EXPECT_EQ(unstamped.exitCode, 1);
    EXPECT_TRUE(unstamped.err.contains("no settings record")) << unstamped.err.toStdString();
}

TEST_F(KitTest, UsageErrorsExitTwo) {
    WriteAll(Path("f"), "x");
    // Covers missing and surplus arguments, an unknown command, option and type, an option without
    // its value or given twice, and a number above 65535.
    const std::vector<QStringList> cases = {
        {},
        {"stamp", launcher},
        {"settings"},
        {"settings", launcher, "--server", "x"},
        {"settings", launcher, "--address"},
        {"settings", launcher, "--address", "http://a/", "--address", "http://b/"},
        {"show"},
        {"show", launcher, "extra"},
        {"put", launcher, "rcdata", "1"},
        {"put", launcher, "icon", "1", Path("f")},
        {"put", launcher, "rcdata", "70000", Path("f")},
        {"remove", launcher, "rcdata"},
        {"strings", launcher},
    };
    const QByteArray before = ReadAll(launcher);
    for (const QStringList& args : cases) {
        const ProcessResult r = Kit(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage:")) << args.join(' ').toStdString();
    }
    EXPECT_EQ(ReadAll(launcher), before);
    // Help that was asked for goes to standard output and succeeds, while the usage text after an
    // error goes to standard error.
    const ProcessResult help = Kit({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("vendaria-kit settings LAUNCHER"));
}

TEST_F(KitTest, AddressesTheLauncherCannotUseAreRefused) {
    // Stamps a good address first, so the comparison at the end also shows that an existing record
    // survives the refusals.
    ASSERT_EQ(Kit({"settings", launcher, "--address", "http://good.example/"}).exitCode, 0);
    const QByteArray before = ReadAll(launcher);
    struct Case {
        QString address;
        const char* says;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18080", "must end with '/'"},
        {"https://patch.example/game", "must end with '/'"},
        {"ftp:/bad", "must begin with http:// or https://"},
        {"ftp://files.example/", "must begin with http:// or https://"},
        {"patch.example/", "must begin with http:// or https://"},
        {"", "must begin with http:// or https://"},
        {"http:/one-slash/", "not a valid address with a host"},
        {"http:///", "not a valid address with a host"},
        {"http://host:port/", "not a valid address with a host"},
        {"http://a b/", "a space"},
        {"http://patch.example/ü/", "beyond ASCII"},
        {"http://patch.example/?v=1/", "query"},
        {"http://patch.example/#top/", "fragment"},
    };
    for (const Case& c : cases) {
        // The client path is valid by itself. It must not be stored either when the address next
        // to it is refused.
        const ProcessResult r = Kit({"settings", launcher, "--address", c.address, "--client-path", "x"});
        EXPECT_EQ(r.exitCode, 2) << c.address.toStdString();
        EXPECT_TRUE(r.err.contains(("--address '" + c.address + "' ").toUtf8())) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_EQ(ReadAll(launcher), before);
    // A port, a path, an upper-case scheme and an escaped space are all accepted.
    for (const char* good :
         {"http://127.0.0.1:18080/", "https://patch.example/game/", "HTTP://A.EXAMPLE/x%20y/"})
        EXPECT_EQ(Kit({"settings", launcher, "--address", good}).exitCode, 0) << good;
}

TEST_F(KitTest, LaunchersCutShortAreRefused) {
    const QByteArray whole = ReadAll(launcher);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* says;
    };
    // Where the cut falls decides the message. The first and last case end inside the program
    // part, so the bundle is gone altogether; the two between keep the program whole and lose only
    // the tail of the bundle, down to a single byte.
    const Case cases[] = {
        // Half of the program part: in a Release build the bundle is more than half of the file.
        {"half", whole.left(Split().base.size() / 2), "the executable is cut short"},
        {"short100", whole.chopped(100), "are no resource bundle: the file was cut short"},
        {"short1", whole.chopped(1), "are no resource bundle: the file was cut short"},
        {"headers", Split().base.chopped(10), "the executable is cut short"},
    };
    for (const Case& c : cases) {
        const QString path = Path(c.name);
        WriteAll(path, c.bytes);
        const ProcessResult r = Kit({"settings", path, "--address", "http://a.example/"});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.contains(c.says)) << c.name << ": " << r.err.toStdString();
        // The cut file itself must stay as it was, although the command was one that writes.
        EXPECT_EQ(ReadAll(path), c.bytes) << c.name;
    }
}

TEST_F(KitTest, HelpNamesTheWellKnownEntriesAndVersionIsTheProjects) {
    const ProcessResult put = Kit({"put", "--help"});
    EXPECT_EQ(put.exitCode, 0);
    EXPECT_TRUE(put.out.contains("CABUNDLE")) << put.out.toStdString();
    EXPECT_TRUE(put.out.contains("NEWS")) << put.out.toStdString();
    const ProcessResult settings = Kit({"settings", "--help"});
    EXPECT_TRUE(settings.out.contains("Options left out keep the values")) << settings.out.toStdString();
    const ProcessResult version = Kit({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version macro is a string literal, joined with its neighbours at compile time.
    EXPECT_EQ(version.out, "vendaria-kit " VENDARIA_VERSION "\n");
}

TEST_F(KitTest, TooLongTextIsRefused) {
    // Lengths in the record are 16-bit, so 65535 units is the most a text can have and this is one
    // more. The command line is well formed, hence exit code 1 and not 2.
    const ProcessResult r = Kit({"settings", launcher, "--client-path", QString(65536, u'a')});
    EXPECT_EQ(r.exitCode, 1);
    // The launcher had no record before, so an empty result means that nothing was written.
    EXPECT_TRUE(StoredSettings().isEmpty());
}
