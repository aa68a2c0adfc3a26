/*
 * Checks the settings record from its byte layout up to the loaded settings. The plain tests hand
 * bytes straight to the reader, parser and builder; the fixture wraps a record in a temporary
 * resource file, makes it the current one and goes through the Settings constructor,
 * Settings::Read and LoadSettings. Expected bytes and the scramble table come from the Python
 * helpers instead of the code under test, so a mistake in one side shows up against the other. The
 * current resource file and the message box presenter outlive a test, which is why the fixture
 * resets both.
 */
#include "tests/foundation/FoundationSupport.h"

#include "formats/Settings.h"
#include "formats/SettingsScramble.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/ResourceBundle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One request for a message box, recorded so that a test can show that none was made.
struct Box {
    QString text, caption;
    platform::MbIcon icon;
};

// A resource file holding the given bytes as the stored settings record (or none), and a box recorder.
class SettingsResourceTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetMessageBoxPresenter(
            [this](const QString& text, const QString& caption, platform::MbIcon icon) {
                boxes.push_back({text, caption, icon});
            });
    }
    void TearDown() override {
        // The presenter captures this fixture, so it has to be removed before the fixture is
        // destroyed.
        platform::SetMessageBoxPresenter({});
        platform::SetResourceFile({});
    }

    // Without a value the record is absent, though the bundle still holds another resource; an
    // empty array is a record that exists with no bytes. Both cases are tested.
    void UseStored(const std::optional<QByteArray>& stored) {
        platform::ResourceBundle bundle;
        bundle.Put(10, platform::ResourceId::Number(1), "another resource");
        if (stored)
            bundle.Put(10, platform::ResourceId::Number(kSettingsResourceId), *stored);
        // Each call gets a new name, launcher1, then launcher2, so a test can switch records
        // without rewriting the file in use.
        const QString path = dir.filePath(QStringLiteral("launcher%1").arg(++files));
        // The leading bytes stand where the program would be, so the bundle has to be found behind
        // foreign content.
        WriteAll(path, QByteArray("program bytes") + bundle.Serialize());
        platform::SetResourceFile(path);
    }

    // Rejected by every way in, each calling for the "No settings" box and showing none itself.
    void ExpectRejected() {
        // Reaching ADD_FAILURE means the constructor did not throw. An exception of another type
        // escapes the handler and fails the test as well.
        try {
            Settings s(kSettingsResourceId, 0, 0);
            ADD_FAILURE() << "settings accepted";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("No resource!"));
        }
        EXPECT_EQ(Settings::Read(kSettingsResourceId, 0, 0), std::nullopt);
        const SettingsLoadResult loaded = LoadSettings();
        EXPECT_EQ(loaded.status, SettingsLoadStatus::NoRecord);
        EXPECT_EQ(loaded.message, QStringLiteral("No settings. Please use Kitmaker.exe"));
        EXPECT_EQ(kSettingsErrorCaption, QStringLiteral("Error"));
        EXPECT_TRUE(boxes.empty());
        // Keeps a box that was already reported from failing the next call in the same test.
        boxes.clear();
    }

    QTemporaryDir dir;
    int files = 0;
    std::vector<Box> boxes;
    const QByteArray table = ScrambleTableByPython();
};

} // namespace

// The comparison is with the exact text, not a number: "00" would convert to zero and the empty
// text might pass for false, yet both count as true.
TEST(SettingsFlagTest, OnlyTheTextZeroIsFalse) {
    EXPECT_FALSE(SettingsFlag(QStringLiteral("0")));
    for (const char* text : {"1", "00", " 0", "0 ", "", "false", "O", "\xd9\xa0" /* Arabic-Indic zero */})
        EXPECT_TRUE(SettingsFlag(QString::fromUtf8(text))) << text;
}

TEST(SettingsScrambleTest, TableIsTheDocumentedOne) {
    const QByteArray table = ScrambleTableByPython();
    ASSERT_EQ(table.size(), 512);
    // Compared as hex so that a mismatch prints legibly.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(kSettingsScrambleTable.data()), 512).toHex(),
              table.toHex());
}

TEST(SettingsRecordTest, ReadsTextsAndStopsAtTheEnd) {
    // A little-endian length of 2, the UTF-16 units 0x0041 and 0x062c, then a length of 0: 2 + 4 +
    // 2 = 8 bytes. The size is passed because the bytes contain zeros, and the literal is split
    // because the escape before the A would otherwise swallow it as a hex digit.
    const QByteArray record = QByteArray("\x02\x00"
                                         "A\x00\x2c\x06"
                                         "\x00\x00",
                                         8);
    SettingsCursor cursor{record.constData(), record.constData() + record.size()};
    EXPECT_EQ(ReadSettingsText(cursor), QString::fromUtf8("A\xd8\xac"));
    EXPECT_EQ(cursor.pos, record.constData() + 6);
    // An empty text is a valid result and moves the cursor past its length field; nullopt is kept
    // for bytes that hold no complete text.
    EXPECT_EQ(ReadSettingsText(cursor), QString());
    EXPECT_EQ(cursor.pos, cursor.end);
    EXPECT_EQ(ReadSettingsText(cursor), std::nullopt);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // In the cut text a length of 2 asks for 4 bytes and finds 3. The largest length asks for
    // 65535 units, 131070 bytes, and finds none.
    for (const Case& c : {Case{"empty", {}}, Case{"half a length", QByteArray("\x01", 1)},
                          Case{"text cut", QByteArray("\x02\x00"
                                                      "A\x00"
                                                      "B",
                                                      5)},
                          Case{"largest length, no text", QByteArray("\xff\xff", 2)}}) {
        SettingsCursor bad{c.bytes.constData(), c.bytes.constData() + c.bytes.size()};
        EXPECT_EQ(ReadSettingsText(bad), std::nullopt) << c.what;
        // A failed read leaves the cursor where it was.
        EXPECT_EQ(bad.pos, c.bytes.constData()) << c.what;
    }
}

TEST(SettingsRecordTest, EveryCutOfARecordIsRejected) {
    const QByteArray record =
        RecordByPython(QStringLiteral("['r', 'http://h/', 'Name', '0', '', 'a\\\\b.exe']"));
    // The whole record has to parse first, or the rejections below would prove nothing about the
    // cuts.
    ASSERT_TRUE(ParseSettingsRecord(record));
    for (qsizetype size = 0; size < record.size(); ++size)
        EXPECT_EQ(ParseSettingsRecord(QByteArrayView(record).first(size)), std::nullopt) << size;
}

TEST(SettingsRecordTest, BuildMatchesIndependentBytesAndLimitsLength) {
    // The order is fixed: reserved text, address, shortcut name, no-shortcut flag, reserved flag,
    // client path. The emoji takes two UTF-16 units, so the name has length 13 although it shows
    // 12 characters.
    const SettingsTexts texts = {QString(),
                                 QStringLiteral("https://h/p/"),
                                 QStringLiteral("Jeu élargi 🎮"),
                                 QStringLiteral("0"),
                                 QStringLiteral("1"),
                                 QStringLiteral("bin/game.exe")};
    EXPECT_EQ(BuildSettingsRecord(texts).toHex(),
              RecordByPython(QStringLiteral("['', 'https://h/p/', 'Jeu élargi 🎮', '0', '1', 'bin/game.exe']"))
                  .toHex());
    SettingsTexts tooLong;
    // One unit more than a 16-bit length field can express; 65535 still fits.
    tooLong[5] = QString(65536, u'x');
    EXPECT_THROW(BuildSettingsRecord(tooLong), std::invalid_argument);
}

TEST_F(SettingsResourceTest, ReadsAScrambledRecordLongerThanTheTable) {
    // 1500 bytes of record: the table restarts twice, inside texts and inside a length field.
    const QByteArray record = RecordByPython(QStringLiteral(
        "['\\u00e9' * 300, 'https://patch.example/', 'x' * 200, '0', '0 ', 'sys\\\\game.exe']"));
    // Past 1024 bytes the 512-byte table has been used up twice, so the wrap-around is exercised.
    ASSERT_GT(record.size(), 1024);
    UseStored(Scrambled(record + QByteArray("trailing bytes are ignored"), table));
    // The low half of the timestamp comes first and the high half second, which together give
    // 0x0123456789abcdef.
    const Settings s(kSettingsResourceId, 0x89abcdefu, 0x01234567u);
    EXPECT_EQ(s.reservedText, QString(300, QChar(0xe9)));
    EXPECT_EQ(s.address, QStringLiteral("https://patch.example/"));
    EXPECT_EQ(s.shortcutName, QString(200, u'x'));
    EXPECT_FALSE(s.noShortcut);
    // The stored text is a zero followed by a space, which is not exactly "0" and so counts as
    // true.
    EXPECT_TRUE(s.reservedFlag);
    EXPECT_EQ(s.clientPath, QStringLiteral("sys\\game.exe"));
    EXPECT_EQ(s.storedTimestamp, 0x0123456789abcdefull);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsResourceTest, HoldsTextsOfTheLargestLength) {
    const QByteArray record = RecordByPython(QStringLiteral("['', 'h/', 'n', '1', '1', '\\u0645' * 65535]"));
    UseStored(Scrambled(record, table));
    const Settings s(kSettingsResourceId, 0, 0);
    EXPECT_EQ(s.clientPath, QString(65535, QChar(0x645)));
    EXPECT_TRUE(s.noShortcut);
}

TEST_F(SettingsResourceTest, MissingOrShortRecordsCallForTheBox) {
    UseStored(std::nullopt);
    ExpectRejected();
    UseStored(QByteArray());
    ExpectRejected();
    const QByteArray record = RecordByPython(QStringLiteral("['', 'http://h/', 'n', '0', '0', 'game.exe']"));
    // Half of the last UTF-16 unit is gone: "game.exe" needs 16 bytes and 15 are left.
    UseStored(Scrambled(record.chopped(1), table));
    ExpectRejected();
    // Five texts and a length that claims more than is left.
    UseStored(Scrambled(
        RecordByPython(QStringLiteral("['', 'a', 'b', 'c', 'd']")) + QByteArray("\x10\x00", 2), table));
    ExpectRejected();
    // An unscrambled record reads as garbage lengths, never as settings.
    UseStored(record);
    ExpectRejected();
}

TEST_F(SettingsResourceTest, LoadSettingsFailsWithoutRecordAndFillsTheRecordOtherwise) {
    UseStored(std::nullopt);
    EXPECT_EQ(LoadSettings().status, SettingsLoadStatus::NoRecord);
    // The client lives in a folder of its own, so data.dat is looked for where none exists.
    UseStored(Scrambled(
        RecordByPython(QStringLiteral("['', 'http://h/', 'n', '0', '1', 'no-such-dir-7f3a/game.exe']")),
        table));
    const SettingsLoadResult loaded = LoadSettings();
    EXPECT_EQ(loaded.status, SettingsLoadStatus::Ok);
    EXPECT_EQ(loaded.settings.address, QStringLiteral("http://h/"));
    EXPECT_EQ(loaded.settings.clientPath, QStringLiteral("no-such-dir-7f3a/game.exe"));
    EXPECT_FALSE(loaded.settings.noShortcut);
    EXPECT_TRUE(loaded.settings.reservedFlag);
    // A state file that does not exist gives 0 and does not keep the load from succeeding.
    EXPECT_EQ(loaded.settings.storedTimestamp, 0u);
    EXPECT_TRUE(boxes.empty());
}
