#include "tests/foundation/FoundationSupport.h"

#include "Units/formats/Settings.h"
#include "platform/ResourceBundle.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class KitTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("vendaria-launcher")), launcher))
            << BinPath(QStringLiteral("vendaria-launcher")).toStdString() << " to " << launcher.toStdString();
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    platform::BundleSplit Split() const { return platform::ResourceBundle::SplitFile(ReadAll(launcher)); }
    QByteArray StoredSettings() const {
        const auto split = Split();
        const QByteArray* stored = split.bundle.Find(10, platform::ResourceId::Number(kSettingsResourceId));
        return stored ? *stored : QByteArray();
    }

    QTemporaryDir dir;
    const QString launcher = dir.filePath(QStringLiteral("vendaria-launcher"));
};

} // namespace

TEST_F(KitTest, SettingsAreStoredAsDocumentedAndShownBack) {
    QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ExeOther);
    const QFile::Permissions before = QFile::permissions(launcher);
    const QByteArray baseBefore = Split().base;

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

    // Stamping again replaces the record; fields left out become empty.
    ASSERT_EQ(Kit({"settings", launcher, "--reserved-text", "line\nbreak"}).exitCode, 0);
    EXPECT_EQ(
        Kit({"show", launcher}).out,
        "reservedText=line\\nbreak\naddress=\nshortcutName=\nnoShortcut=\nreservedFlag=\nclientPath=\n");
    EXPECT_EQ(Split().base, baseBefore);
}

// Links go into the LINKS resource as "name=address" lines; stamping again without them takes them out.
TEST_F(KitTest, LinksAreStampedShownAndReplaced) {
    const ProcessResult r = Kit({"settings", launcher, "--address", "https://patch.example/", "--link",
                                 "site=https://www.example/", "--link=forum=https://chat.example/invite?x=1",
                                 "--link", "register="});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto split = Split();
    const QByteArray* links = split.bundle.Find(10, platform::ResourceId::Name(QStringLiteral("LINKS")));
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(*links, "forum=https://chat.example/invite?x=1\nregister=\nsite=https://www.example/\n");
    EXPECT_TRUE(Kit({"show", launcher})
                    .out.endsWith("clientPath=\nlink.forum=https://chat.example/invite?x=1\nlink.register=\n"
                                  "link.site=https://www.example/\n"));

    ASSERT_EQ(Kit({"settings", launcher, "--address", "https://patch.example/"}).exitCode, 0);
    EXPECT_EQ(Split().bundle.Find(10, platform::ResourceId::Name(QStringLiteral("LINKS"))), nullptr);
    EXPECT_FALSE(Kit({"show", launcher}).out.contains("link."));

    // Refused before anything is written: no such link, no web address, twice, no "=".
    const QByteArray before = ReadAll(launcher);
    for (const char* bad : {"home=https://x.example/", "site=file:///etc/passwd", "site=javascript:alert(1)",
                            "site=https://", "forum", "site=https://a.example/"}) {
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
    const QByteArray raw = QByteArray("\x05\x00"
                                      "abc",
                                      5);
    WriteAll(Path("raw"), raw);
    ASSERT_EQ(Kit({"settings-raw", launcher, Path("raw")}).exitCode, 0);
    EXPECT_EQ(StoredSettings(), Scrambled(raw, ScrambleTableByPython()));
    const ProcessResult show = Kit({"show", launcher});
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_TRUE(show.err.contains("shorter than its lengths claim")) << show.err.toStdString();
}

TEST_F(KitTest, ResourcesArePutListedAndRemoved) {
    WriteAll(Path("font"), QByteArray("font bytes\0", 11));
    WriteAll(Path("pack"), "pack");
    ASSERT_EQ(Kit({"put", launcher, "rcdata", "TrajanPro", Path("font")}).exitCode, 0);
    ASSERT_EQ(Kit({"put", launcher, "RCDATA", "1", Path("pack")}).exitCode, 0);
    ASSERT_EQ(Kit({"put", launcher, "rcdata", "1", Path("font")}).exitCode, 0); // replaces
    const ProcessResult list = Kit({"list", launcher});
    EXPECT_EQ(list.exitCode, 0);
    const QList<QByteArray> lines = list.out.split('\n');
    EXPECT_TRUE(lines.contains("rcdata 1 11")) << list.out.toStdString();
    EXPECT_TRUE(lines.contains("rcdata TRAJANPRO 11")) << list.out.toStdString();
    EXPECT_TRUE(list.out.startsWith("string 0 20\n")) << list.out.toStdString();
    EXPECT_EQ(*Split().bundle.Find(10, platform::ResourceId::Name("TRAJANPRO")),
              QByteArray("font bytes\0", 11));

    ASSERT_EQ(Kit({"remove", launcher, "rcdata", "trajanpro"}).exitCode, 0);
    EXPECT_EQ(Split().bundle.Find(10, platform::ResourceId::Name("TRAJANPRO")), nullptr);
    const ProcessResult again = Kit({"remove", launcher, "rcdata", "trajanpro"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_FALSE(again.err.isEmpty());
}

TEST_F(KitTest, StringTableIsReplaced) {
    WriteAll(Path("s.json"), R"({"0": "F|F", "1": "Un", "100": "\u0648\u0627\u062d\u062f"})");
    ASSERT_EQ(Kit({"strings", launcher, Path("s.json")}).exitCode, 0);
    const auto split = Split();
    int strings = 0;
    for (const auto& e : split.bundle.Entries())
        strings += e.type == 6;
    EXPECT_EQ(strings, 3);
    EXPECT_EQ(*split.bundle.Find(6, platform::ResourceId::Number(100)), QString::fromUtf8("واحد").toUtf8());

    const QByteArray before = ReadAll(launcher);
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
    damaged[damaged.size() - 100] = static_cast<char>(damaged[damaged.size() - 100] ^ 1);
    WriteAll(Path("damaged"), damaged);
    struct Case {
        QString file;
        const char* says;
    };
    for (const Case& c : {Case{Path("missing"), "no such file"}, Case{dir.path(), "not a file"},
                          Case{Path("text"), "not a Vendaria launcher"},
                          Case{Path("true"), "not a Vendaria launcher"}, Case{Path("damaged"), "damaged"}}) {
        const QByteArray before = QFileInfo(c.file).isFile() ? ReadAll(c.file) : QByteArray();
        for (const QStringList& args :
             {QStringList{"show", c.file}, QStringList{"settings", c.file, "--address", "x/"},
              QStringList{"list", c.file}}) {
            const ProcessResult r = Kit(args);
            EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
            EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        }
        if (QFileInfo(c.file).isFile()) {
            EXPECT_EQ(ReadAll(c.file), before);
        }
    }
    const ProcessResult unstamped = Kit({"show", launcher});
    EXPECT_EQ(unstamped.exitCode, 1);
    EXPECT_TRUE(unstamped.err.contains("no settings record")) << unstamped.err.toStdString();
}

TEST_F(KitTest, UsageErrorsExitTwo) {
    WriteAll(Path("f"), "x");
    const std::vector<QStringList> cases = {
        {},
        {"stamp", launcher},
        {"settings"},
        {"settings", launcher, "--server", "x"},
        {"settings", launcher, "--address"},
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
    const ProcessResult help = Kit({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("vendaria-kit settings LAUNCHER"));
}

TEST_F(KitTest, TooLongTextIsRefused) {
    const ProcessResult r = Kit({"settings", launcher, "--client-path", QString(65536, u'a')});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(StoredSettings().isEmpty());
}
