/*
 * Checks how status texts are gathered from string resources, with the built launcher's own
 * strings and with small bundles made here. A load starts at a base id, 0 for English and 100 for
 * Arabic, and takes consecutive entries until one is empty or absent. The last test switches a
 * shared StatusTexts in one thread while another reads from it. The current resource file outlives
 * a test, so the fixture resets it.
 */
#include "tests/foundation/FoundationSupport.h"

#include "formats/StatusTexts.h"
#include "platform/ResourceBundle.h"
#include "platform/Resources.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// This text and the next stand in both lists, because the Arabic block carries them in English.
const QString kInUse =
    QStringLiteral("FILE IN USE!\n\nYour game is running or file is being used by a different "
                   "application. Please close the game first and try again!");
const QString kCase = QStringLiteral("Path is case-sensitive - try to correct it.");

// The position is the string's id, so the order matters: fifteen entries, ids 0 to 14.
const QStringList kEnglish = {
    QStringLiteral("TrajanPro|Trajan Pro"),
    QStringLiteral("Checking files, please wait..."),
    QStringLiteral("Checking "),
    QStringLiteral("Could not update files"),
    QStringLiteral("Downloading "),
    QStringLiteral("Extracting "),
    QStringLiteral("Download complete, You may start the game"),
    QStringLiteral("All files are up to date, You may start the game"),
    QStringLiteral("Downloading updates list"),
    QStringLiteral("Update Failed"),
    QStringLiteral("Loading..."),
    kInUse,
    kCase,
    QStringLiteral("The update could not be verified"),
    QStringLiteral("Another update of this folder is running"),
};

// Ids 100 to 114 in the same order, so an index means the same in both languages. Entries 2, 4 and
// 5 contain a %s where the English ones end in a space.
const QStringList kArabic = {
    QStringLiteral("TrajanPro|Trajan Pro"),
    QStringLiteral("فحص الملفات"),
    QStringLiteral("جاري التحقق %s"),
    QStringLiteral("لم يتم تحديث الملفات"),
    QStringLiteral("تحميل %s"),
    QStringLiteral("إستخراج %s"),
    QStringLiteral("يمكنك أن تبدأ اللعبة"),
    QStringLiteral("جميع الملفات محدثة"),
    QStringLiteral("تحميل قائمة التحديثات"),
    QStringLiteral("فشل التحديث"),
    QStringLiteral("جاري التحميل..."),
    kInUse,
    kCase,
    QStringLiteral("تعذّر التحقق من التحديث"),
    QStringLiteral("تحديث آخر لهذا المجلد قيد التشغيل"),
};

class StatusTextsTest : public testing::Test {
protected:
    void TearDown() override { platform::SetResourceFile({}); }

    void UseStrings(const std::vector<std::pair<std::uint16_t, QByteArray>>& strings) {
        platform::ResourceBundle bundle;
        for (const auto& [id, text] : strings)
            bundle.Put(6, platform::ResourceId::Number(id), text);
        const QString path = dir.filePath(QStringLiteral("exe%1").arg(++files));
        WriteAll(path, bundle.Serialize());
        platform::SetResourceFile(path);
    }

    QTemporaryDir dir;
    int files = 0;
};

} // namespace

// The built launcher carries both blocks exactly.
TEST_F(StatusTextsTest, LauncherCarriesBothLanguageBlocks) {
    platform::SetResourceFile(BinPath(QStringLiteral("vendaria-launcher")));
    // The old entry has to vanish, which shows that a load replaces the list instead of adding to
    // it.
    QStringList list{QStringLiteral("stale")};
    LoadStatusTexts(0, list);
    EXPECT_EQ(list, kEnglish);
    LoadStatusTexts(100, list);
    EXPECT_EQ(list, kArabic);
    // Ids 15 and 115 hold no text, which is what ends each block.
    EXPECT_EQ(platform::LoadString(15), QString());
    EXPECT_EQ(platform::LoadString(115), QString());
}

TEST_F(StatusTextsTest, StopsAtTheFirstEmptyOrMissingEntry) {
    // The gap at 2 hides "three" and the empty 101 hides "two". 65535 is the largest 16-bit id: a
    // load that wrapped round to 0 would go on with "f" and "one".
    UseStrings({{0, "f"}, {1, "one"}, {3, "three"}, {100, "f"}, {101, ""}, {102, "two"}, {65535, "last"}});
    QStringList list;
    LoadStatusTexts(0, list);
    EXPECT_EQ(list, QStringList({"f", "one"}));
    LoadStatusTexts(100, list);
    EXPECT_EQ(list, QStringList({"f"}));
    LoadStatusTexts(65535, list);
    EXPECT_EQ(list, QStringList({"last"}));
    // Nothing is stored at 5, so the result of the previous load has to be cleared.
    LoadStatusTexts(5, list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(StatusTextsTest, ListSwitchesWhileRead) {
    platform::SetResourceFile(BinPath(QStringLiteral("vendaria-launcher")));
    StatusTexts texts;
    EXPECT_EQ(texts.Size(), 0);
    EXPECT_EQ(texts.At(1), QString());
    texts.Load(0);
    EXPECT_EQ(texts.Texts(), kEnglish);
    // Indexes just outside 0 to 14 give an empty text.
    EXPECT_EQ(texts.At(-1), QString());
    EXPECT_EQ(texts.At(15), QString());

    // The driver reads whole entries of one language or the other while the language switches.
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) {
            const QString t = texts.At(9);
            EXPECT_TRUE(t == kEnglish[9] || t == kArabic[9]) << t.toStdString();
            // Both languages have fifteen entries, so another size would mean the reader saw a
            // list that was half loaded or briefly empty.
            EXPECT_EQ(texts.Size(), 15);
        }
    });
    // Even rounds load Arabic and odd ones English. The last round is 199, so the list ends in
    // English, as the final check expects.
    for (int i = 0; i < 200; ++i)
        texts.Load(i % 2 ? 0 : 100);
    // Has to be set before the join, since the reader loops until it sees it.
    stop = true;
    reader.join();
    EXPECT_EQ(texts.Texts(), kEnglish);
}
