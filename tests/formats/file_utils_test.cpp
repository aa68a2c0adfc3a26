/*
 * Pins down the helpers behind a manifest record: parsing its digest text, ordering records by
 * path, converting text to and from UTF-8 within fixed lengths, and reading its timestamp bits as
 * a double. Path order follows the locale, so a global environment is registered while the program
 * starts, before a test runs. The conversions return the shortened text and append to a warning
 * list that the caller must show; a box recorder confirms that they open no box themselves.
 */
#include "formats/file_utils.h"
#include "platform/Exception.h"
#include "tests/formats/test_support.h"

#include <cmath>

namespace {

// The initialiser runs before main, which is what registers the environment in time. GoogleTest
// owns the object from then on, so the pointer must not be deleted.
const auto* const kLocale = testing::AddGlobalTestEnvironment(new FixedLocale);

File WithPath(const QString& path) {
    File f;
    f.path = path;
    return f;
}

TEST(FileRecord, DefaultIsTheEndMarker) {
    const File f;
    EXPECT_FALSE(f.critical);
    EXPECT_FALSE(f.once);
    EXPECT_TRUE(f.path.isEmpty());
    EXPECT_EQ(f.hash, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.timestamp, 0u);
}

TEST(FileRecord, ConstructorReadsFirst32DigitsHighNibbleFirst) {
    // The digest text is 40 characters: 32 digits, then "trailing", which is dropped. Each pair
    // gives one byte, so "01" becomes 0x01 and "FE" becomes 0xFE.
    const File f(true, true, QStringLiteral("a\\b"),
                 QStringLiteral("0123456789abcdefFEDCBA9876543210trailing"), 42, 0x3ff0000000000000u);
    const std::array<std::uint8_t, 16> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(f.hash, expected);
    EXPECT_TRUE(f.critical);
    EXPECT_TRUE(f.once);
    EXPECT_EQ(f.size, 42);
    EXPECT_EQ(TimestampValue(f.timestamp), 1.0);
}

TEST(FileRecord, HashTextsThatAreNoDigest) {
    struct Case {
        const char* text;
        bool constructorAccepts;
        bool setHashAccepts;
    };
    // The third row separates the two rules: the constructor takes 33 characters and drops the
    // rest, while SetHash wants exactly 32. Shorter text, a space or an "0x" prefix fails in both.
    const Case cases[] = {
        {"d41d8cd98f00b204e9800998ecf8427e", true, true},
        {"D41D8CD98F00B204E9800998ECF8427E", true, true},
        {"d41d8cd98f00b204e9800998ecf8427e0", true, false}, // 33 characters
        {"d41d8cd98f00b204e9800998ecf8427", false, false},  // 31
        {"", false, false},
        {"g41d8cd98f00b204e9800998ecf8427e", false, false},
        {"d41d8cd98f00b204e9800998ecf8427 ", false, false},
        {"0x1d8cd98f00b204e9800998ecf8427e", false, false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        SCOPED_TRACE(c.text);
        if (c.constructorAccepts)
            EXPECT_NO_THROW(File(false, false, QStringLiteral("x"), text, 1, 0));
        else
            EXPECT_THROW(File(false, false, QStringLiteral("x"), text, 1, 0), platform::Exception);
        File f;
        try {
            SetHash(f, text);
            EXPECT_TRUE(c.setHashAccepts);
            // Both rows that get here spell the same digest in different letter case, so one pair
            // of byte checks serves them.
            EXPECT_EQ(f.hash[0], 0xD4);
            EXPECT_EQ(f.hash[15], 0x7E);
        } catch (const platform::Exception& e) {
            EXPECT_FALSE(c.setHashAccepts);
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid hash: ") + text);
        }
    }
}

TEST(FilePathLess, IgnoresLetterCaseOnly) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    };
    const Case cases[] = {
        {u"Data\\a.txt", u"DATA\\A.TXT", true},
        {u"Daten\\Über.txt", u"daten\\über.TXT", true},
        {u"resume.txt", u"résumé.txt", false},
        {u"a.txt", u"\uFF41.txt", false}, // full-width a
        {u"a", u"b", false},
        {u"", u"", true},
        {u"", u"a", false},
    };
    for (const Case& c : cases) {
        const File a = WithPath(QString::fromUtf16(c.a));
        const File b = WithPath(QString::fromUtf16(c.b));
        SCOPED_TRACE(a.path.toStdString() + " | " + b.path.toStdString());
        // The set treats two paths as one when neither sorts before the other, so equality is
        // tested the same way. Accents and character width still count as differences.
        const bool equal = !FilePathLess(a, b) && !FilePathLess(b, a);
        EXPECT_EQ(equal, c.equal);
    }
    EXPECT_TRUE(FilePathLess(WithPath(QString()), WithPath(QStringLiteral("a"))));
    EXPECT_FALSE(FilePathLess(WithPath(QStringLiteral("a")), WithPath(QString())));
}

TEST(FilePathLess, OrdersTheSetAsTheLocaleSorts) {
    // Six paths go in and four stay: B.txt meets b.txt and a.txt meets A.txt, and inserting into a
    // set keeps the element already there.
    ManifestSet set;
    for (const char16_t* p : {u"b.txt", u"B.txt", u"A.txt", u"ä.txt", u"c.txt", u"a.txt"})
        set.insert(WithPath(QString::fromUtf16(p)));
    QStringList order;
    for (const File& f : set)
        order << f.path;
    // Case-duplicates keep the first; ä sorts beside a, not after z as code points would have it.
    EXPECT_EQ(order, (QStringList{QStringLiteral("A.txt"), QString::fromUtf16(u"ä.txt"),
                                  QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
}

TEST(ToUtf8, CutsToWholeCharactersWithAWarning) {
    struct Case {
        QString input;
        qsizetype expectedBytes;
        bool warns;
    };
    // The limit is 4095 bytes, and reaching it exactly already warns although nothing is lost.
    // With 4094 bytes used, é needs two more and would end at 4096, so it is dropped whole.
    const Case cases[] = {
        {QString(4094, u'a'), 4094, false},
        {QString(4095, u'a'), 4095, true}, // the capacity is full
        {QString(5000, u'a'), 4095, true},
        {QString(4094, u'a') + QString::fromUtf16(u"é"), 4094, true},          // é would straddle the limit
        {QString(4092, u'a') + QString::fromUtf16(u"\U0001F600"), 4092, true}, // four bytes
        {QString::fromUtf16(u"Ünïcödé"), 11, false},
    };
    EXPECT_EQ(kTooLongCaption, QStringLiteral("Warning"));
    for (const Case& c : cases) {
        BoxRecorder boxes;
        QStringList warnings;
        const QByteArray out = ToUtf8(c.input, warnings);
        EXPECT_EQ(out.size(), c.expectedBytes);
        EXPECT_TRUE(c.input.startsWith(QString::fromUtf8(out)));
        // Half a character would decode to the replacement character and encode to other bytes, so
        // the round trip exposes a bad cut.
        EXPECT_TRUE(QString::fromUtf8(out).toUtf8() == out) << "cut inside a character";
        if (c.warns)
            EXPECT_EQ(warnings, QStringList{QStringLiteral("Too long: \"") + c.input + u'"'});
        else
            EXPECT_TRUE(warnings.isEmpty());
        EXPECT_TRUE(boxes.Boxes().isEmpty()) << "the caller shows the warning";
    }
}

TEST(FromUtf8, CutsToWholeCharactersAndShowsTheBytesInTheCodePage) {
    BoxRecorder boxes;
    QStringList warnings;
    EXPECT_EQ(FromUtf8(QByteArray(8190, 'a'), warnings).size(), 8190);
    EXPECT_TRUE(warnings.isEmpty());

    // Here the limit is 8191 UTF-16 units. The emoji needs two after 8190, so both are dropped
    // rather than leaving a lone surrogate.
    const QByteArray pair = QByteArray(8190, 'a') + "\xF0\x9F\x98\x80"; // a pair would straddle the limit
    EXPECT_EQ(FromUtf8(pair, warnings), QString(8190, u'a'));
    ASSERT_EQ(warnings.size(), 1);

    warnings.clear();
    EXPECT_EQ(FromUtf8(QByteArray(9000, 'b') + "\xC3\xA9", warnings).size(), 8191);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Too long: \"bbb")));
    // The warning quotes the input bytes one by one: C3 A9 appears as two characters, not as é.
    EXPECT_TRUE(warnings[0].endsWith(QString::fromUtf16(u"b\u00C3\u00A9\"")));

    warnings.clear();
    EXPECT_EQ(FromUtf8("caf\xC3\xA9", warnings), QString::fromUtf16(u"café"));
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << "the caller shows the warning";
}

TEST(TimestampValue, IsTheBitPatternOfADouble) {
    EXPECT_EQ(TimestampValue(0), 0.0);
    EXPECT_EQ(TimestampValue(0x3ff0000000000000u), 1.0);
    EXPECT_EQ(TimestampValue(0xC000000000000000u), -2.0);
    // NaN compares unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(TimestampValue(0x7ff8000000000000u)));
}

} // namespace
