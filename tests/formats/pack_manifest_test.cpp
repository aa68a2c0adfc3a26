// The pack, index and patch references of files.xml: written by the release tool's writer, read by the one
// reader, and invisible to everything that reader gave before.
#include "formats/Manifest.h"
#include "formats/ReleaseManifest.h"
#include "tests/formats/test_support.h"

#include <QBuffer>

namespace {

// Registering at namespace scope happens before the tests start, and gtest then runs SetUp ahead
// of the first one. The pointer is kept only to have something to initialise; gtest owns the
// object and deletes it.
const auto* const kLocale = testing::AddGlobalTestEnvironment(new FixedLocale);

Sha256Bytes Digest(std::uint8_t fill) {
    Sha256Bytes digest{};
    digest.fill(fill);
    return digest;
}

// Path and digest come from the same fill byte, so the name matches the content hash, which the
// reader demands. A fill of 0x10 gives "z/", then "10" 32 times, then the extension.
ReleaseObject Object(std::uint8_t fill, std::int64_t size, const char* extension) {
    return {ReleaseObjectPath(Digest(fill), extension), size, Digest(fill)};
}

File Entry(const char* path, bool critical) {
    File file(critical, false, QString::fromUtf8(path), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"),
              70000, 0x41dac82ffcd1f4b4);
    file.sha256 = Digest(0x01);
    // The digest has a flag of its own beside it, so both are set here.
    file.hasSha256 = true;
    // Follows critical, so among the entries below only the critical one is written with the
    // executable attribute. The text expected of the document starts from it.
    file.executable = critical;
    return file;
}

struct Read {
    ManifestSet files;
    File self;
    std::uint64_t released = 0;
};

Read Parse(const QByteArray& document) {
    // QBuffer takes a pointer to a byte array it may change, hence the copy. It is declared before
    // the buffer so that it outlives it.
    QByteArray copy = document;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    Read read;
    // A failure is recorded without leaving the function, as a value has to be returned; the
    // caller then compares what was read so far.
    EXPECT_TRUE(ParseManifest(buffer, read.files, read.self, &read.released));
    return read;
}

// Every field a launcher without packs reads.
void ExpectSameOldFields(const File& a, const File& b) {
    // The fields pack, index and patches are not compared here, since they are what differs
    // between the two documents.
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.critical, b.critical);
    EXPECT_EQ(a.once, b.once);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.hasSha256, b.hasSha256);
    EXPECT_EQ(a.executable, b.executable);
}

TEST(PackManifest, NewReferencesReadBackAndLeaveEveryOldFieldAsItWas) {
    File self = Entry("Patcher", false);
    self.timestamp = 0;
    std::vector<File> entries = {Entry("a.dat", false), Entry("data\\b&c.pak", true), Entry("z.txt", false)};
    // These copies must be taken before the references are added below, as they make up the
    // document without packs.
    const std::vector<File> plainEntries = entries;
    const File plainSelf = self;
    // The third entry, z.txt, is left out and has to read back without a pack, even though it
    // stands in the same document.
    for (File* file : {&self, &entries[0], &entries[1]}) {
        file->pack = Object(0x10, 30000, ".zst");
        file->index = Object(0x20, 104, ".idx");
    }
    // Only this entry gets patches, two of them, so their order and number are checked too; a.dat
    // has a pack and an index but must read back with no patches.
    entries[1].patches = {{Digest(0x30), 69000, Object(0x31, 900, ".patch")},
                          {Digest(0x40), 12, Object(0x41, 800, ".patch")}};
    self.patches = {{Digest(0x50), 1, Object(0x51, 7, ".patch")}};

    const QByteArray document = ManifestDocument(self, entries, 0x41dac82ffcd1f4b5);
    const Read withPacks = Parse(document);
    const Read without = Parse(ManifestDocument(plainSelf, plainEntries, 0x41dac82ffcd1f4b5));

    EXPECT_EQ(withPacks.released, without.released);
    ExpectSameOldFields(withPacks.self, without.self);
    // The loop below checks only the end of the first set, so the sizes have to agree before it
    // runs.
    ASSERT_EQ(withPacks.files.size(), without.files.size());
    for (auto a = withPacks.files.begin(), b = without.files.begin(); a != withPacks.files.end(); ++a, ++b)
        ExpectSameOldFields(*a, *b);

    // One element per line: the patches on lines of their own inside their entry.
    EXPECT_TRUE(document.contains(
        "executable=\"executable\" "
        "pack=\"z/1010101010101010101010101010101010101010101010101010101010101010.zst\" "
        "packsize=\"30000\" packsha256=\"1010101010101010101010101010101010101010101010101010101010101010\" "
        "index=\"z/2020202020202020202020202020202020202020202020202020202020202020.idx\" indexsize=\"104\" "
        "indexsha256=\"2020202020202020202020202020202020202020202020202020202020202020\">\n<patch base=\""))
        << document.toStdString();
    // The last patch is followed by the closing tag on its own line, and z.txt comes right after
    // the entry.
    EXPECT_TRUE(document.contains(" />\n</critical>\n<normal path=\"z.txt\"")) << document.toStdString();

    EXPECT_EQ(withPacks.self.pack, self.pack);
    EXPECT_EQ(withPacks.self.patches, self.patches);
    // Returns a copy. A missing path is recorded as a failure and gives an empty File, so the
    // checks after it still run.
    auto find = [&](const char* path) {
        for (const File& f : withPacks.files)
            if (f.path == QString::fromUtf8(path))
                return f;
        ADD_FAILURE() << path;
        return File();
    };
    EXPECT_EQ(find("a.dat").pack, entries[0].pack);
    EXPECT_EQ(find("a.dat").index, entries[0].index);
    EXPECT_TRUE(find("a.dat").patches.empty());
    // The path is searched with a plain ampersand, so this also needs the escaping done by the
    // writer to be undone by the reader.
    EXPECT_EQ(find("data\\b&c.pak").patches, entries[1].patches);
    EXPECT_FALSE(find("z.txt").pack);
}

// A reference that does not read is left out, as a launcher without packs leaves all of them out: the
// entry stays, to be fetched another way.
TEST(PackManifest, ReferencesThatDoNotReadAreLeftOut) {
    // 64 hex digits, the length of a SHA-256 in hex, serve both as object name and as digest.
    const QByteArray hex10(64, '1');
    const QByteArray hex20(64, '2');
    const QByteArray goodPack = " pack=\"z/" + hex10 + ".zst\" packsize=\"5\" packsha256=\"" + hex10 + "\"";
    const QByteArray goodIndex =
        " index=\"z/" + hex20 + ".idx\" indexsize=\"104\" indexsha256=\"" + hex20 + "\"";
    const QByteArray goodPatch = "<patch base=\"" + hex20 + "\" basesize=\"3\" path=\"z/" + hex10 +
                                 ".patch\" size=\"9\" sha256=\"" + hex10 + "\" />\n";
    struct Case {
        const char* name;
        QByteArray attributes;
        QByteArray children;
        bool pack;
        std::size_t patches;
    };
    // Pack and index stand or fall together: a good pack without an index is dropped, and a bad
    // pack takes the good index with it. Patches are judged one by one, so the good patch after
    // the one without a base is still read.
    const Case cases[] = {
        {"all good", goodPack + goodIndex, goodPatch, true, 1},
        {"no index", goodPack, {}, false, 0},
        {"a name that is not its hash",
         " pack=\"z/" + hex20 + ".zst\" packsize=\"5\" packsha256=\"" + hex10 + "\"" + goodIndex,
         {},
         false,
         0},
        {"a name outside z/",
         " pack=\"../" + hex10 + ".zst\" packsize=\"5\" packsha256=\"" + hex10 + "\"" + goodIndex,
         {},
         false,
         0},
        {"upper-case name",
         " pack=\"z/" + hex10 + ".ZST\" packsize=\"5\" packsha256=\"" + hex10 + "\"" + goodIndex,
         {},
         false,
         0},
        {"a size that is no number",
         " pack=\"z/" + hex10 + ".zst\" packsize=\"-5\" packsha256=\"" + hex10 + "\"" + goodIndex,
         {},
         false,
         0},
        {"a short digest",
         " pack=\"z/" + hex10 + ".zst\" packsize=\"5\" packsha256=\"" + hex10.left(63) + "\"" + goodIndex,
         {},
         false,
         0},
        {"a patch without base", goodPack + goodIndex,
         "<patch basesize=\"3\" path=\"z/" + hex10 + ".patch\" size=\"9\" sha256=\"" + hex10 + "\" />\n" +
             goodPatch,
         true, 1},
        {"a patch named .zst", goodPack + goodIndex,
         "<patch base=\"" + hex20 + "\" basesize=\"3\" path=\"z/" + hex10 + ".zst\" size=\"9\" sha256=\"" +
             hex10 + "\" />\n",
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray line =
            "<normal path=\"a\" size=\"5\" hash=\"900150983cd24fb0d6963f7d28e17f72\" timestamp=\"1\"" +
            c.attributes;
        // Without children the element closes itself; with them it gets a closing tag of its own.
        const QByteArray entry =
            c.children.isEmpty() ? line + " />\n" : line + ">\n" + c.children + "</normal>\n";
        const Read read =
            Parse("<files>\n" + entry +
                  "<normal path=\"b\" size=\"1\" hash=\"900150983cd24fb0d6963f7d28e17f72\" />\n</files>\n");
        // The second entry has to be there as well, so a bad reference neither drops its own entry
        // nor stops the reading. The size is asserted first because the next line takes the first
        // element.
        ASSERT_EQ(read.files.size(), 2u);
        const File& a = *read.files.begin();
        EXPECT_EQ(a.size, 5);
        EXPECT_EQ(a.timestamp, 1u);
        EXPECT_EQ(bool(a.pack), c.pack);
        // Compared with the same flag as the pack, since neither may be present without the other.
        EXPECT_EQ(bool(a.index), c.pack);
        EXPECT_EQ(a.patches.size(), c.patches);
    }
}

} // namespace
