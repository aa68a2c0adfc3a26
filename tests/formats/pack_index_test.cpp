// The pack index: its bytes as written by hand, the round trip, and every inconsistency the reader refuses.
#include "formats/PackIndex.h"

#include <gtest/gtest.h>

#include <zstd.h>

namespace {

std::array<std::uint8_t, 32> Digest(std::uint8_t fill) {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(fill);
    return digest;
}

// The two raw lengths add up to the file size, 65536 + 4464 = 70000, and the first chunk lies
// between min and max. Tests that change one of these must keep the sum right, or the sum becomes
// a second fault.
PackIndex TwoChunks() {
    PackIndex index;
    index.minSize = 16384;
    index.averageSize = 65536;
    index.maxSize = 262144;
    index.fileSize = 70000;
    index.sha256 = Digest(0xAA);
    index.chunks = {{65536, 1000, Digest(0x11)}, {4464, 300, Digest(0x22)}};
    return index;
}

// The bytes of TwoChunks(), written out field by field.
QByteArray TwoChunksBytes() {
    // Numbers are little-endian: 70000 is 0x11170 and so reads 70 11 01 00. These parts take 28
    // bytes, the digest runs to offset 60 and the chunk count to 64. Each chunk then takes 40
    // bytes, so the second starts at 104 and the whole is 144 long. The offsets in the refusal
    // cases rest on this.
    QByteArray bytes = QByteArray("VNDX") + QByteArray::fromHex("0100"
                                                                "0100"
                                                                "00400000"
                                                                "00000100"
                                                                "00000400"
                                                                "7011010000000000");
    bytes += QByteArray(32, '\xAA') + QByteArray::fromHex("02000000");
    bytes += QByteArray::fromHex("00000100"
                                 "e8030000") +
             QByteArray(32, '\x11');
    bytes += QByteArray::fromHex("70110000"
                                 "2c010000") +
             QByteArray(32, '\x22');
    return bytes;
}

TEST(PackIndex, WritesTheDocumentedBytesAndReadsThemBack) {
    const PackIndex index = TwoChunks();
    EXPECT_EQ(SerializePackIndex(index).toHex(), TwoChunksBytes().toHex());
    PackIndex read;
    ASSERT_TRUE(ParsePackIndex(TwoChunksBytes(), read));
    EXPECT_EQ(read, index);
    // The pack size is the sum of the compressed lengths, 1000 + 300.
    EXPECT_EQ(read.PackSize(), 1300u);

    // The edges: a last chunk below min, a frame as long as its chunk can compress to.
    PackIndex edges = index;
    // The bound is larger than the raw length, so a frame that grew in compression still has to be
    // accepted up to exactly this value. One more is refused in the test below.
    edges.chunks[1].compressedLength = ZSTD_COMPRESSBOUND(4464);
    edges.chunks[0].compressedLength = ZSTD_COMPRESSBOUND(65536);
    ASSERT_TRUE(ParsePackIndex(SerializePackIndex(edges), read));
    EXPECT_EQ(read, edges);

    // A file of no bytes has no chunks, so both change together. The target still holds the two
    // chunks of the parse before, which must be gone afterwards.
    PackIndex empty = index;
    empty.fileSize = 0;
    empty.chunks.clear();
    ASSERT_TRUE(ParsePackIndex(SerializePackIndex(empty), read));
    EXPECT_EQ(read, empty);
}

TEST(PackIndex, RefusesWhatDoesNotAddUp) {
    const QByteArray good = TwoChunksBytes();
    auto with = [&](int offset, const QByteArray& bytes) {
        QByteArray changed = good;
        // Replaces as many bytes as it is given, so the length and the offsets of later fields
        // stay as they were.
        changed.replace(offset, bytes.size(), bytes);
        return changed;
    };
    // Written whole, so that only the named fault is wrong.
    auto changed = [](auto change) {
        PackIndex index = TwoChunks();
        change(index);
        return SerializePackIndex(index);
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        PackIndexStatus status;
    };
    // A count of 3 would need 64 + 3 * 40 = 184 bytes where 144 exist; a count of 1 ends at 104
    // and leaves 40 over. Other values sit one step past a limit: 70001 for the file size, 262145
    // for a chunk above max, 4095 for min.
    const Case cases[] = {
        {"empty", {}, PackIndexStatus::Truncated},
        {"header cut", good.left(63), PackIndexStatus::Truncated},
        {"last chunk cut", good.chopped(1), PackIndexStatus::Truncated},
        {"a count past the bytes", with(60, QByteArray::fromHex("03000000")), PackIndexStatus::Truncated},
        {"a huge count", with(60, QByteArray::fromHex("ffffffff")), PackIndexStatus::Truncated},
        {"a count short of the bytes", with(60, QByteArray::fromHex("01000000")),
         PackIndexStatus::TrailingBytes},
        {"a byte after the chunks", good + 'x', PackIndexStatus::TrailingBytes},
        {"magic", with(0, "VNDY"), PackIndexStatus::NotAnIndex},
        {"version 2", with(4, QByteArray::fromHex("0200")), PackIndexStatus::UnknownVersion},
        {"chunker 2", with(6, QByteArray::fromHex("0200")), PackIndexStatus::UnknownChunker},
        {"average not a power of two", with(12, QByteArray::fromHex("01000100")),
         PackIndexStatus::UnknownChunker},
        {"max below the average", with(16, QByteArray::fromHex("00800000")), PackIndexStatus::UnknownChunker},
        {"file size above the chunks", with(20, QByteArray::fromHex("7111010000000000")),
         PackIndexStatus::Inconsistent},
        {"an empty chunk", with(64, QByteArray::fromHex("00000000")), PackIndexStatus::Inconsistent},
        {"a chunk above max", with(104, QByteArray::fromHex("01000400")), PackIndexStatus::Inconsistent},
        {"a chunk with no frame", with(108, QByteArray::fromHex("00000000")), PackIndexStatus::Inconsistent},
        {"min below what a chunker of ours cuts", with(8, QByteArray::fromHex("ff0f0000")),
         PackIndexStatus::UnknownChunker},
        {"max above what a chunker of ours cuts", with(16, QByteArray::fromHex("01001000")),
         PackIndexStatus::UnknownChunker},
        {"a chunk below min before the last", changed([](PackIndex& index) {
             // One below min. The file size follows, so the sum still holds and only the length of
             // this chunk is wrong.
             index.chunks[0].rawLength = 16383;
             index.fileSize = 16383 + 4464;
         }),
         PackIndexStatus::Inconsistent},
        {"a frame longer than its chunk can compress to",
         changed([](PackIndex& index) { index.chunks[1].compressedLength = ZSTD_COMPRESSBOUND(4464) + 1; }),
         PackIndexStatus::Inconsistent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackIndex read = TwoChunks();
        // Differs from the value in the bytes, so a reader that fills in the header before it
        // refuses would be noticed.
        read.fileSize = 1;
        const PackIndex before = read;
        const PackIndexParseResult result = ParsePackIndex(c.bytes, read);
        EXPECT_EQ(result.status, c.status) << result.message.toStdString();
        EXPECT_FALSE(result.message.isEmpty());
        EXPECT_EQ(read, before) << "a refused index leaves the result alone";
    }
}

} // namespace
