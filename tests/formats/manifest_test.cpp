/*
 * Feeds whole manifest documents to ParseManifest and checks the resulting set, the self entry,
 * the status and the warnings. Parse runs one document over results that already hold old values,
 * so a test can tell a rejected document, which leaves them, from an accepted one, which replaces
 * them. Entry and Doc build ordinary documents, and the UTF-16 ones are spelled out byte by byte.
 * The cases go from encodings and line ends through rejections and field rules to path filtering
 * and input meant to strain the parser. The set sorts by locale, so a fixed locale is registered
 * before the tests run.
 */
#include "formats/Manifest.h"
#include "tests/formats/test_support.h"

#include <QBuffer>

#include <cmath>

namespace {

// The unnamed namespace keeps this apart from the variable of the same name in
// file_utils_test.cpp.
const auto* const kLocale = testing::AddGlobalTestEnvironment(new FixedLocale);

// Hand-encoded documents: the bytes a server could send, written without our code.
// UTF-16 big-endian with its mark, CR LF lines.
const QByteArray kUtf16BigEndian = QByteArray::fromRawData(
    "\xFE\xFF\x00\x3C\x00\x66\x00\x69\x00\x6C\x00\x65\x00\x73\x00\x3E\x00\x0D\x00\x0A\x00\x3C\x00\x73"
    "\x00\x65\x00\x6C\x00\x66\x00\x20\x00\x70\x00\x61\x00\x74\x00\x68\x00\x3D\x00\x22\x00\x76\x00\x65"
    "\x00\x6E\x00\x64\x00\x61\x00\x72\x00\x69\x00\x61\x00\x2E\x00\x65\x00\x78\x00\x65\x00\x22\x00\x20"
    "\x00\x68\x00\x61\x00\x73\x00\x68\x00\x3D\x00\x22\x00\x30\x00\x31\x00\x32\x00\x33\x00\x34\x00\x35"
    "\x00\x36\x00\x37\x00\x38\x00\x39\x00\x61\x00\x62\x00\x63\x00\x64\x00\x65\x00\x66\x00\x30\x00\x31"
    "\x00\x32\x00\x33\x00\x34\x00\x35\x00\x36\x00\x37\x00\x38\x00\x39\x00\x41\x00\x42\x00\x43\x00\x44"
    "\x00\x45\x00\x46\x00\x22\x00\x20\x00\x73\x00\x69\x00\x7A\x00\x65\x00\x3D\x00\x22\x00\x37\x00\x22"
    "\x00\x2F\x00\x3E\x00\x0D\x00\x0A\x00\x3C\x00\x6E\x00\x6F\x00\x72\x00\x6D\x00\x61\x00\x6C\x00\x20"
    "\x00\x70\x00\x61\x00\x74\x00\x68\x00\x3D\x00\x22\x00\x44\x00\x6F\x00\x6E\x00\x6E\x00\xE9\x00\x65"
    "\x00\x73\x00\x5C\x00\xE9\x00\x2E\x00\x74\x00\x78\x00\x74\x00\x22\x00\x20\x00\x73\x00\x69\x00\x7A"
    "\x00\x65\x00\x3D\x00\x22\x00\x33\x00\x22\x00\x20\x00\x68\x00\x61\x00\x73\x00\x68\x00\x3D\x00\x22"
    "\x00\x39\x00\x30\x00\x30\x00\x31\x00\x35\x00\x30\x00\x39\x00\x38\x00\x33\x00\x63\x00\x64\x00\x32"
    "\x00\x34\x00\x66\x00\x62\x00\x30\x00\x64\x00\x36\x00\x39\x00\x36\x00\x33\x00\x66\x00\x37\x00\x64"
    "\x00\x32\x00\x38\x00\x65\x00\x31\x00\x37\x00\x66\x00\x37\x00\x32\x00\x22\x00\x20\x00\x74\x00\x69"
    "\x00\x6D\x00\x65\x00\x73\x00\x74\x00\x61\x00\x6D\x00\x70\x00\x3D\x00\x22\x00\x33\x00\x66\x00\x66"
    "\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30\x00\x30"
    "\x00\x30\x00\x22\x00\x2F\x00\x3E\x00\x0D\x00\x0A\x00\x3C\x00\x2F\x00\x66\x00\x69\x00\x6C\x00\x65"
    "\x00\x73\x00\x3E",
    412);
// UTF-16 little-endian with its mark; a path outside the Basic Multilingual Plane.
const QByteArray kUtf16LittleEndian = QByteArray::fromRawData(
    "\xFF\xFE\x3C\x00\x6D\x00\x3E\x00\x0A\x00\x3C\x00\x63\x00\x72\x00\x69\x00\x74\x00\x69\x00\x63\x00"
    "\x61\x00\x6C\x00\x20\x00\x70\x00\x61\x00\x74\x00\x68\x00\x3D\x00\x22\x00\x42\x00\x69\x00\x6E\x00"
    "\x5C\x00\xA9\x03\x34\xD8\x1E\xDD\x2E\x00\x64\x00\x6C\x00\x6C\x00\x22\x00\x20\x00\x68\x00\x61\x00"
    "\x73\x00\x68\x00\x3D\x00\x22\x00\x44\x00\x34\x00\x31\x00\x44\x00\x38\x00\x43\x00\x44\x00\x39\x00"
    "\x38\x00\x46\x00\x30\x00\x30\x00\x42\x00\x32\x00\x30\x00\x34\x00\x45\x00\x39\x00\x38\x00\x30\x00"
    "\x30\x00\x39\x00\x39\x00\x38\x00\x45\x00\x43\x00\x46\x00\x38\x00\x34\x00\x32\x00\x37\x00\x45\x00"
    "\x22\x00\x20\x00\x73\x00\x69\x00\x7A\x00\x65\x00\x3D\x00\x22\x00\x31\x00\x30\x00\x22\x00\x20\x00"
    "\x6F\x00\x6E\x00\x63\x00\x65\x00\x3D\x00\x22\x00\x6E\x00\x6F\x00\x22\x00\x2F\x00\x3E\x00\x0A\x00"
    "\x3C\x00\x2F\x00\x6D\x00\x3E\x00\x0A\x00",
    202);

// The MD5 of "abc". Its first byte, 0x90, is what the overlong digest test looks for.
const char kHash[] = "900150983cd24fb0d6963f7d28e17f72";

// The outcome of one Parse call, holding its own copies, so it stays usable after the buffer is
// gone.
struct Parsed {
    bool accepted = false;
    ManifestParseResult result;
    ManifestSet files;
    File self;
    QStringList boxes; // as the front end shows them: "[caption] text"

    // Paths come in the set's order, which is by locale and not by position in the document. Tests
    // with many paths sort both sides before comparing.
    QStringList Paths() const {
        QStringList out;
        for (const File& f : files)
            out << f.path;
        return out;
    }
    // Compares exactly, letter case included, although the set itself ignores case. The pointer
    // refers into files, so it is valid only as long as this Parsed is; an unknown path gives
    // nullptr.
    const File* Find(const QString& path) const {
        for (const File& f : files)
            if (f.path == path)
                return &f;
        return nullptr;
    }
};

Parsed Parse(const QByteArray& bytes) {
    BoxRecorder recorder;
    Parsed out;
    // QBuffer takes a pointer to a byte array it may change, so it gets a copy, which has to
    // outlive the buffer.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // Old values in both results. After a rejection "left over" and "stale" must still be there;
    // after success both must be gone, even if the document has no self entry or no entries at
    // all.
    out.self.path = QStringLiteral("left over");
    out.files.insert(File(false, false, QStringLiteral("stale"), QString::fromLatin1(kHash), 1, 0));
    out.result = ParseManifest(buffer, out.files, out.self);
    // The result's conversion to bool says whether the document was accepted.
    out.accepted = static_cast<bool>(out.result);
    EXPECT_TRUE(recorder.Boxes().isEmpty()) << "the parser shows no box";
    // Warnings go in first, then the error, so boxes has the order in which the player would see
    // them.
    for (const QString& warning : out.result.warnings)
        out.boxes << QStringLiteral("[%1] %2").arg(kTooLongCaption, warning);
    // Only these two statuses become a box here. For InvalidValue, tests read result.message
    // instead and expect no error box.
    if (out.result.status == ManifestStatus::XmlError ||
        out.result.status == ManifestStatus::TimestampElement)
        out.boxes << QStringLiteral("[%1] %2").arg(kXmlErrorCaption, out.result.message);
    return out;
}

// The path goes in unescaped, so tests can pass raw bytes and character references. Extra
// attributes need their own leading space, as in " once=\"once\"". The element ends with a line
// feed, which callers cut off when they test line ends.
QByteArray Entry(const QByteArray& element, const QByteArray& path, const QByteArray& extra = {}) {
    return "<" + element + " path=\"" + path + "\" size=\"5\" hash=\"" + kHash + "\"" + extra + " />\n";
}

// The declaration says UTF-8, but the parser does not go by it: without a byte order mark the
// bytes are read as Windows-1252.
QByteArray Doc(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n" + body + "</files>\n";
}

TEST(ParseManifest, Utf16DocumentsWithTheirMarks) {
    const Parsed be = Parse(kUtf16BigEndian);
    ASSERT_TRUE(be.accepted);
    EXPECT_EQ(be.self.path, QStringLiteral("vendaria.exe"));
    EXPECT_EQ(be.self.size, 7);
    // The digest text starts with lower-case digits and ends with upper-case ones, so the first
    // and last byte cover both.
    EXPECT_EQ(be.self.hash[0], 0x01);
    EXPECT_EQ(be.self.hash[15], 0xEF);
    ASSERT_EQ(be.files.size(), 1u);
    const File& entry = *be.files.begin();
    EXPECT_EQ(entry.path, QString::fromUtf16(u"Données\\é.txt"));
    EXPECT_EQ(entry.size, 3);
    EXPECT_EQ(TimestampValue(entry.timestamp), 1.0);
    EXPECT_FALSE(entry.critical);

    const Parsed le = Parse(kUtf16LittleEndian);
    ASSERT_TRUE(le.accepted);
    // This document has no self entry, so the old "left over" must have been cleared.
    EXPECT_TRUE(le.self.path.isEmpty());
    ASSERT_EQ(le.files.size(), 1u);
    // The last character before ".dll" lies beyond U+FFFF and arrives as a surrogate pair, which
    // must survive the conversion whole.
    EXPECT_EQ(le.files.begin()->path, QString::fromUtf16(u"Bin\\Ω\U0001D11E.dll"));
    EXPECT_TRUE(le.files.begin()->critical);
    EXPECT_TRUE(le.files.begin()->once); // once="no" still counts
    EXPECT_EQ(le.files.begin()->hash[0], 0xD4);
}

TEST(ParseManifest, EightBitDocumentsAreReadInTheCodePage) {
    struct Case {
        QByteArray bytes;
        const char16_t* path;
    };
    // In the first row C4 80 would be one letter in UTF-8 but gives Ä and € in Windows-1252. 81
    // and 8D have no character in that code page and come through as the control characters of the
    // same number.
    const Case cases[] = {
        // No mark: Windows-1252, even where the bytes would be valid UTF-8.
        {Doc(Entry("normal", "Data\\\xC4\x80.txt")), u"Data\\Ä€.txt"},
        {Doc(Entry("normal", "Data\\\xC3\xA9.txt")), u"Data\\Ã©.txt"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + Entry("normal", "\x81\x8D.txt") + "</r>",
         u"\u0081\u008D.txt"},
        // The UTF-8 mark.
        {"\xEF\xBB\xBF" + Doc(Entry("normal", "Data\\\xC3\xA9.txt")), u"Data\\é.txt"},
        // Character references are expanded whatever the encoding.
        {Doc(Entry("normal", "R&amp;D\\&#x263A;.txt")), u"R&D\\☺.txt"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.bytes);
        ASSERT_TRUE(p.accepted) << p.boxes.join(u'\n').toStdString();
        EXPECT_EQ(p.Paths(), QStringList{QString::fromUtf16(c.path)});
    }
}

TEST(ParseManifest, LineEndsNulAndOverlongLines) {
    // CR, LF and CR LF all split; what follows a NUL is gone.
    const QByteArray mixed = "<r>\r" + Entry("normal", "a").chopped(1) + "\r\n" +
                             Entry("normal", "b").chopped(1) + QByteArray("\n</r>\n\0<garbage", 15);
    // The entries have their own line feed chopped off, so each separator stands alone: CR after
    // the root, CR LF after a, LF after b. The explicit length of 15 keeps the NUL and the garbage
    // behind it in the array; without it the literal would end at the NUL.
    const Parsed p = Parse(mixed);
    ASSERT_TRUE(p.accepted) << p.boxes.join(u'\n').toStdString();
    EXPECT_EQ(p.Paths(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // A 5000-character line is cut at 4095 bytes with a warning naming the whole line.
    const QByteArray line =
        Entry("normal", "long").chopped(1) + QByteArray(5000 - Entry("normal", "long").size() + 1, ' ');
    // The element takes up only the start of the line and spaces fill the rest, so the cut at 4095
    // loses nothing but padding and the entry still parses.
    ASSERT_EQ(line.size(), 5000);
    const Parsed cut = Parse("<r>\n" + line + "\n</r>");
    ASSERT_TRUE(cut.accepted);
    EXPECT_EQ(cut.Paths(), QStringList{QStringLiteral("long")});
    EXPECT_EQ(cut.boxes,
              QStringList{QStringLiteral("[Warning] Too long: \"") + QString::fromLatin1(line) + u'"'});
}

TEST(ParseManifest, RejectionsCallForTheBoxAndLeaveTheResultsAlone) {
    struct Case {
        QByteArray bytes;
        ManifestStatus status;
        std::ptrdiff_t offset;
        const char* box;
    };
    const ManifestStatus xml = ManifestStatus::XmlError;
    const ManifestStatus timestamp = ManifestStatus::TimestampElement;
    // Offsets point at the spot where parsing stopped. In the second row, 3 characters of <r>, 8
    // of <normal> and 2 of "</" give 13; in the fourth, 3 + 8 + 5 leads to the unquoted a at 16.
    // The third literal ends at its first NUL after 8 bytes, so its offset 9 counts in the
    // converted text and not in the input. A timestamp element is refused at any depth, with
    // offset 0.
    const Case cases[] = {
        {"", xml, 0, "[Error in XML file!] No document element found"},
        {"<r><normal></r>", xml, 13, "[Error in XML file!] Start-end tags mismatch"},
        {"\x89PNG\r\n\x1A\n\0\0\0", xml, 9, "[Error in XML file!] No document element found"},
        {"<r><normal path=a /></r>", xml, 16, "[Error in XML file!] Error parsing element attribute"},
        {Doc(Entry("normal", "a") + "<normal path=\"b\"><timestamp/></normal>\n"), timestamp, 0,
         "[Error in XML file!] Invalid XML (contains <timestamp />)!"},
        {"<timestamp/>", timestamp, 0, "[Error in XML file!] Invalid XML (contains <timestamp />)!"},
        {"<r><a><b><c><d><timestamp>1</timestamp></d></c></b></a></r>", timestamp, 0,
         "[Error in XML file!] Invalid XML (contains <timestamp />)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        const Parsed p = Parse(c.bytes);
        EXPECT_FALSE(p.accepted);
        EXPECT_EQ(p.result.status, c.status);
        EXPECT_EQ(p.result.offset, c.offset);
        EXPECT_EQ(p.boxes, QStringList{QString::fromUtf8(c.box)});
        // One of the documents holds a good entry before the forbidden element. It must not show
        // up either, so results are handed over only once the whole document has passed.
        EXPECT_EQ(p.Paths(), QStringList{QStringLiteral("stale")});
        EXPECT_EQ(p.self.path, QStringLiteral("left over"));
    }
}

TEST(ParseManifest, SelfEntryRules) {
    const QByteArray selfLine = "<self path=\"vendaria.exe\" hash=\"" + QByteArray(kHash) + "\" />\n";
    // Without size it is -1; only the very first child counts as the self entry.
    Parsed p = Parse(Doc(selfLine + Entry("normal", "a")));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.self.path, QStringLiteral("vendaria.exe"));
    EXPECT_EQ(p.self.size, -1);
    EXPECT_FALSE(p.self.critical || p.self.once);
    EXPECT_EQ(p.self.timestamp, 0u);
    EXPECT_EQ(p.Paths(), QStringList{QStringLiteral("a")});

    // As second child the same element is an ordinary entry: it lands in the set, and its missing
    // size reads as 0 instead of -1.
    p = Parse(Doc(Entry("normal", "a") + selfLine));
    ASSERT_TRUE(p.accepted);
    EXPECT_TRUE(p.self.path.isEmpty());
    EXPECT_EQ(p.Paths(), (QStringList{QStringLiteral("a"), QStringLiteral("vendaria.exe")}));
    EXPECT_EQ(p.Find(QStringLiteral("vendaria.exe"))->size, 0);

    // A root without children: nothing at all.
    p = Parse("<files></files>");
    ASSERT_TRUE(p.accepted);
    EXPECT_TRUE(p.files.empty());
    EXPECT_EQ(p.self.path, QString());
    // With no child at all, self is a default record, so its size is 0 and not the -1 of a self
    // entry without size.
    EXPECT_EQ(p.self.size, 0);

    // A self entry outside the game folder is no self entry.
    for (const char* path : {"..\\vendaria.exe", "/usr/bin/vendaria", "C:vendaria.exe", ""}) {
        p = Parse(Doc("<self path=\"" + QByteArray(path) + "\" hash=\"" + kHash + "\" size=\"9\"/>\n"));
        ASSERT_TRUE(p.accepted);
        EXPECT_TRUE(p.self.path.isEmpty()) << path;
        // The document gives size 9, so a 0 here shows that the whole record was dropped and not
        // just its path.
        EXPECT_EQ(p.self.size, 0) << path;
    }
}

TEST(ParseManifest, UnreadableDigestsAndTimestampsAreInvalidValues) {
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    // The self entry needs exactly 32 digits, so 33 are refused, while an ordinary entry may carry
    // more. A timestamp is 1 to 16 hex digits: an empty value, a prefix, a sign, a space or a
    // seventeenth digit makes the document invalid. The message repeats the text as it was given.
    const Case cases[] = {
        {Doc("<self path=\"v.exe\" hash=\"" + QByteArray(kHash) + "0\"/>"),
         "Invalid hash: 900150983cd24fb0d6963f7d28e17f720"},
        {Doc("<self path=\"v.exe\"/>"), "Invalid hash: "},
        {Doc("<normal path=\"a\" hash=\"xyz\" size=\"1\"/>"), "Invalid hash: xyz"},
        {Doc(Entry("normal", "a", " timestamp=\"\"")), "Invalid timestamp: "},
        {Doc(Entry("normal", "a", " timestamp=\"0x3ff\"")), "Invalid timestamp: 0x3ff"},
        {Doc(Entry("normal", "a", " timestamp=\"12345678901234567\"")),
         "Invalid timestamp: 12345678901234567"},
        {Doc(Entry("normal", "a", " timestamp=\"-1\"")), "Invalid timestamp: -1"},
        {Doc(Entry("normal", "a", " timestamp=\" 1\"")), "Invalid timestamp:  1"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.result.status, ManifestStatus::InvalidValue) << c.message;
        EXPECT_EQ(p.result.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(p.boxes.isEmpty()) << c.message;
        EXPECT_EQ(p.Paths(), QStringList{QStringLiteral("stale")});
    }

    // The warnings that arose before the unreadable value still reach the player, first.
    const QByteArray longPath = (QByteArray(3999, 'p') + "\n").repeated(3);
    const Parsed p = Parse(Doc(Entry("normal", longPath) + Entry("normal", "a", " timestamp=\"x\"")));
    EXPECT_EQ(p.result.status, ManifestStatus::InvalidValue);
    EXPECT_EQ(p.result.message, QStringLiteral("Invalid timestamp: x"));
    ASSERT_EQ(p.boxes.size(), 1);
    EXPECT_TRUE(p.boxes[0].startsWith(QStringLiteral("[Warning] Too long: \"pppp")));
}

TEST(ParseManifest, EntryFieldsAndDefaults) {
    const Parsed p = Parse(Doc("<critical path=\"c\" size=\"-3\" hash=\"" + QByteArray(kHash) +
                               "\"/>\n"
                               "<Critical path=\"C2\" size=\"9223372036854775807\" hash=\"" +
                               kHash +
                               "\"/>\n"
                               "<anything path=\"n\" hash=\"" +
                               kHash + "\"/>\n" + Entry("normal", "t1", " timestamp=\"3FF0000000000000\"") +
                               Entry("normal", "t2", " timestamp=\"0\"") +
                               Entry("normal", "t3", " timestamp=\"c000000000000000\"") +
                               Entry("normal", "t4", " timestamp=\"1\"") +
                               Entry("normal", "o", " once=\"once\"") + "<normal hash=\"" + kHash +
                               "\" size=\"1\"/>\n" // no path: left out
                               "text between entries\n"));
    ASSERT_TRUE(p.accepted);
    // Nine elements, but the one without a path is left out.
    EXPECT_EQ(p.files.size(), 8u);
    EXPECT_TRUE(p.Find(QStringLiteral("c"))->critical);
    EXPECT_EQ(p.Find(QStringLiteral("c"))->size, -3);
    // Element names are matched with letter case, so "Critical" is an ordinary entry, as is
    // "anything".
    EXPECT_FALSE(p.Find(QStringLiteral("C2"))->critical);
    // The largest 64-bit value passes unchanged, and so does the negative size above; the parser
    // does not limit sizes.
    EXPECT_EQ(p.Find(QStringLiteral("C2"))->size, INT64_MAX);
    EXPECT_EQ(p.Find(QStringLiteral("n"))->size, 0);
    EXPECT_EQ(p.Find(QStringLiteral("n"))->timestamp, 0u);
    EXPECT_FALSE(p.Find(QStringLiteral("n"))->once);
    EXPECT_EQ(TimestampValue(p.Find(QStringLiteral("t1"))->timestamp), 1.0);
    EXPECT_EQ(TimestampValue(p.Find(QStringLiteral("t2"))->timestamp), 0.0);
    EXPECT_EQ(TimestampValue(p.Find(QStringLiteral("t3"))->timestamp), -2.0);
    // The digits are the bit pattern, not a number of time units: "1" sets only the lowest bit,
    // whereas 1.0 is written 3FF0000000000000.
    EXPECT_EQ(p.Find(QStringLiteral("t4"))->timestamp, 1u);
    EXPECT_TRUE(p.Find(QStringLiteral("o"))->once);
}

TEST(ParseManifest, FirstOfCaseDuplicatesWins) {
    // The bytes C4 and E4 are Ä and ä in Windows-1252, so the last two paths differ only in case,
    // and case is ignored beyond ASCII too.
    const Parsed p =
        Parse(Doc(Entry("normal", "Data\\a.txt", " timestamp=\"1\"") + Entry("critical", "DATA\\A.TXT") +
                  Entry("normal", "data\\\xC4.txt") + Entry("normal", "DATA\\\xE4.TXT")));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.Paths(), (QStringList{QStringLiteral("Data\\a.txt"), QString::fromUtf16(u"data\\Ä.txt")}));
    // The duplicate is dropped whole: its critical flag does not carry over to the entry that
    // stays.
    EXPECT_FALSE(p.files.begin()->critical);
    EXPECT_EQ(p.files.begin()->timestamp, 1u);
}

TEST(ParseManifest, PathsOutsideTheGameFolderAreLeftOut) {
    struct Case {
        const char* path;
        bool kept;
    };
    // Both separators count. A ".." standing as a whole component is refused even where the path
    // would end up inside, as in a\\..\\b, while dots that are part of a name are fine. A "." may
    // stand between components but not alone, and a drive letter is refused with or without a
    // separator after it.
    const Case cases[] = {
        {"Data\\x.dat", true},
        {"Data\\..x.dat", true},
        {"Data/x..", true},
        {"..data\\x", true},
        {"Data\\.\\x.dat", true},
        {"..\\x.dll", false},
        {"\\x.dll", false},
        {"C:\\x.dll", false},
        {"C:x.dll", false},
        {"c:/x.dll", false},
        {"../x", false},
        {"/x", false},
        {"a/../../x", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"..", false},
        {".", false},
        {"\\\\server\\share\\x", false},
        {"//server/share/x", false},
    };
    QByteArray body;
    QStringList expected;
    for (const Case& c : cases) {
        body += Entry("normal", c.path);
        // Asks IsGamePath directly as well, so that the function and the parser's filter must
        // agree on every row.
        EXPECT_EQ(IsGamePath(QString::fromLatin1(c.path)), c.kept) << c.path;
        if (c.kept)
            expected << QString::fromLatin1(c.path);
    }
    const Parsed p = Parse(Doc(body));
    ASSERT_TRUE(p.accepted);
    QStringList paths = p.Paths();
    // The set is in locale order and the table is not, so both lists are sorted the same way
    // before the comparison.
    paths.sort();
    expected.sort();
    EXPECT_EQ(paths, expected);
}

// A reference to NUL would cut the path short, so the file would be written under another name: such
// entries are left out, in every form the parser decodes to NUL, while the other entries stay.
TEST(ParseManifest, PathsHoldingNulAreLeftOut) {
    // 4294967296 is 2^32, which becomes 0 when cut to 32 bits, so it counts as NUL. The kept forms
    // do not decode to NUL: &#48; is the digit 0, &amp;#0; yields the plain text "&#0;", and a
    // capital X does not start a hexadecimal reference, so that text stays as written.
    const Parsed p = Parse(Doc("<self path=\"v&#0;.exe\" size=\"1\" hash=\"" + QByteArray(kHash) + "\"/>\n" +
                               Entry("normal", "a&#0;b.txt") + Entry("normal", "a&#x0;c.txt") +
                               Entry("normal", "a&#x00;d.txt") + Entry("normal", "&#000;") +
                               Entry("normal", "e&#4294967296;.txt") + Entry("normal", "kept&#48;.txt") +
                               Entry("normal", "kept&amp;#0;.txt") + Entry("normal", "kept&#X0;.txt") +
                               Entry("normal", "kept.txt")));
    ASSERT_TRUE(p.accepted);
    EXPECT_TRUE(p.self.path.isEmpty());
    QStringList paths = p.Paths();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("kept&#0;.txt"), QStringLiteral("kept&#X0;.txt"),
                                  QStringLiteral("kept.txt"), QStringLiteral("kept0.txt")}));
    // The path is joined from parts because a literal would end at the embedded NUL.
    EXPECT_FALSE(IsGamePath(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")));
}

TEST(ParseManifest, HostileDocumentsEndCleanly) {
    // Deep nesting inside an entry.
    QByteArray deep = "<r><normal path=\"d\" size=\"1\" hash=\"" + QByteArray(kHash) + "\">\n";
    // 100,000 levels would exhaust the stack of a parser that recursed once per level. Each tag
    // has its own line, which keeps the lines below the 4095-byte limit.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>\n";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>\n";
    Parsed p = Parse(deep + "</normal></r>");
    EXPECT_TRUE(p.accepted);
    EXPECT_EQ(p.Paths(), QStringList{QStringLiteral("d")});

    // A path value of 100,000 characters spread over lines (line breaks in values become spaces).
    QByteArray longPath;
    for (int i = 0; i < 25; ++i)
        longPath += QByteArray(3999, 'p') + "\n";
    p = Parse(Doc(Entry("normal", longPath)));
    ASSERT_TRUE(p.accepted);
    ASSERT_EQ(p.files.size(), 1u);
    // 25 times 4000 characters are cut to 8191, the same limit FromUtf8 keeps. The entry stays in
    // the set under its shortened path.
    EXPECT_EQ(p.files.begin()->path.size(), 8191);
    ASSERT_EQ(p.boxes.size(), 1);
    EXPECT_TRUE(p.boxes[0].startsWith(QStringLiteral("[Warning] Too long: \"pppp")));

    // A digest of any length beyond 32 digits: only the first 32 count.
    p = Parse(
        Doc("<normal path=\"h\" size=\"1\" hash=\"" + QByteArray(kHash) + QByteArray(3000, 'f') + "\"/>"));
    // 3032 digits still fit on one line, so it is the digest rule that shortens them and not the
    // line limit.
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.files.begin()->hash[0], 0x90);

    // Random bytes never crash; whatever is accepted stays inside the game folder.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        QByteArray junk(static_cast<qsizetype>(seed % 2000), Qt::Uninitialized);
        for (char& c : junk) {
            // Unsigned arithmetic wraps, and the seed starts from a constant, so each run produces
            // the same bytes and a failure can be repeated. The byte comes from the top bits
            // because the low bits of such a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        // Even rounds put the bytes inside a path attribute, so that some get as far as the path
        // rules; odd rounds leave them raw, where the parser usually stops early.
        if (round % 2 == 0)
            junk = "<r><normal path=\"" + junk + "\" hash=\"" + kHash + "\"/></r>";
        p = Parse(junk);
        // After a rejected round the set still holds "stale", which is a valid game path, so the
        // check needs no special case.
        for (const File& f : p.files)
            EXPECT_TRUE(IsGamePath(f.path)) << f.path.toStdString();
    }
}

TEST(ParseManifest, ReadsFromTheStreamPosition) {
    QByteArray bytes = "ignored" + Doc(Entry("normal", "a"));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Skips the 7 bytes of "ignored". Read from the start, that text would stand before the XML
    // declaration.
    buffer.seek(7);
    ManifestSet files;
    File self;
    ASSERT_TRUE(ParseManifest(buffer, files, self));
    EXPECT_EQ(files.size(), 1u);
}

} // namespace
