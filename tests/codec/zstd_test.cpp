// Pack frames and patches against the zstd command: what we write it reads, and what it writes we read.
#include "codec/Zstd.h"

#include "tests/support/TestTools.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the same bytes for the same size and seed on each run, so a failure repeats. The mix
// compresses well, yet its raw bytes keep it from being one long repeat.
Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        // About six draws in seven give one of the letters a to d; the seventh takes the low byte
        // of a second draw, so other byte values turn up too.
        b = static_cast<std::uint8_t>(random() % 7 == 0 ? random() : 'a' + random() % 4);
    }
    return bytes;
}

QByteArray AsQt(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

Bytes FromQt(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// A release's next version: the base edited here and there, a block inserted, the end cut.
Bytes Edited(const Bytes& base) {
    // Base must not be empty, since positions are drawn modulo its size. With 5000 bytes, a block
    // of 250 goes in at offset 1666, making 5250, and then 100 are cut from the end, leaving 5150.
    Bytes next = base;
    std::mt19937 random(99);
    for (int i = 0; i < 50; ++i) {
        // XOR with a nonzero value changes the byte whatever it held, where writing a fixed value
        // could leave it as it was.
        next[random() % next.size()] ^= 0x5A;
    }
    const Bytes block = Random(base.size() / 20, 3);
    next.insert(next.begin() + std::ptrdiff_t(next.size() / 3), block.begin(), block.end());
    next.resize(next.size() - base.size() / 50);
    return next;
}

TEST(ZstdFrame, TheCommandDecodesOurFrameAndWeRefuseWhatIsNotOneFrameOfTheSize) {
    QTemporaryDir dir;
    const Bytes data = Random(300000, 1);
    const Bytes frame = ZstdCompressFrame(data, 14);
    ASSERT_TRUE(WriteAll(dir.filePath("f.zst"), AsQt(frame)));
    const ToolResult decoded = Exec("zstd", {"-dc", dir.filePath("f.zst")});
    ASSERT_EQ(decoded.code, 0) << decoded.err.toStdString();
    EXPECT_EQ(FromQt(decoded.out), data);
    // The frame names its size; no checksum follows (the index has SHA-256).
    const ToolResult listed = Exec("zstd", {"-lv", dir.filePath("f.zst")});
    EXPECT_TRUE(
        QString::fromUtf8(listed.out).contains(QRegularExpression("Decompressed Size: [^\n]*\\(300000 B\\)")))
        << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains("Check: None")) << listed.out.toStdString();

    // The decoder is told the expected size by the size of its target, so the buffer is sized
    // before the call. An empty string means success; otherwise the text names the problem.
    Bytes out(data.size());
    EXPECT_EQ(ZstdDecodeFrame(frame, out), "");
    EXPECT_EQ(out, data);

    struct Case {
        const char* name;
        Bytes frame;
        std::size_t size;
        const char* problem;
    };
    Bytes longer = frame;
    longer.push_back(0);
    // Each case spoils one thing: ten bytes missing, one byte too many, a target of 299999 for a
    // frame of 300000, and no input at all.
    const Case cases[] = {
        {"cut short", Bytes(frame.begin(), frame.end() - 10), data.size(), "not a whole zstd frame"},
        {"bytes after it", longer, data.size(), "bytes after the zstd frame"},
        {"another size", frame, data.size() - 1, "the frame declares 300000 bytes, not 299999"},
        {"empty", {}, 0, "not a whole zstd frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes target(c.size);
        // The search is for a part of the message. The second decode runs just when the check
        // fails, to print the whole message.
        EXPECT_NE(ZstdDecodeFrame(c.frame, target).find(c.problem), std::string::npos)
            << ZstdDecodeFrame(c.frame, target);
    }
}

TEST(ZstdFrame, AnEmptyChunkIsAFrameOfNothing) {
    // An empty input still makes a real frame, which decodes into a target of size 0. That differs
    // from the empty case above, where there are no frame bytes and the same target size is
    // refused.
    const Bytes frame = ZstdCompressFrame({}, 19);
    Bytes out;
    EXPECT_EQ(ZstdDecodeFrame(frame, out), "");
}

// The parameter is the size of the base in bytes; the next version is derived from it.
class ZstdPatch : public testing::TestWithParam<std::size_t> {};

// Both ways against `zstd --patch-from`, at sizes whose windows differ.
TEST_P(ZstdPatch, TheCommandAppliesOursAndWeApplyTheCommands) {
    QTemporaryDir dir;
    const Bytes base = Random(GetParam(), 2);
    const Bytes next = Edited(base);
    const QString basePath = dir.filePath("base");
    const QString nextPath = dir.filePath("next");
    ASSERT_TRUE(WriteAll(basePath, AsQt(base)));
    ASSERT_TRUE(WriteAll(nextPath, AsQt(next)));
    // The zstd command refuses a frame whose window is above its own default limit unless --long
    // allows it, so the decoding side gets the window computed for this pair of sizes.
    const QString window = QStringLiteral("--long=%1").arg(ZstdPatchWindowLog(base.size(), next.size()));

    const Bytes ours = ZstdMakePatch(base, next, 12);
    // Both sides use level 12, so the difference comes from the base: a patch that ignored it
    // would be about as large as the plain frame and fail here.
    EXPECT_LT(ours.size(), ZstdCompressFrame(next, 12).size() / 2);
    ASSERT_TRUE(WriteAll(dir.filePath("ours.patch"), AsQt(ours)));
    const ToolResult applied =
        Exec("zstd", {"-dc", "--patch-from=" + basePath, window, dir.filePath("ours.patch")});
    ASSERT_EQ(applied.code, 0) << applied.err.toStdString();
    EXPECT_EQ(FromQt(applied.out), next);

    const ToolResult made =
        Exec("zstd", {"-q", "-19", "--patch-from=" + basePath, nextPath, "-o", dir.filePath("theirs.patch")});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // As with a plain frame, the target has to have the exact size of the result before the patch
    // is applied.
    Bytes out(next.size());
    EXPECT_EQ(ZstdApplyPatch(base, FromQt(ReadAll(dir.filePath("theirs.patch"))), out), "");
    EXPECT_EQ(out, next);

    // Against another base the frame still decodes, to other bytes: the caller's SHA-256 decides.
    Bytes other = base;
    other[0] ^= 1;
    Bytes wrong(next.size() + 1);
    EXPECT_NE(ZstdApplyPatch(other, ours, wrong), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZstdPatch, testing::Values(std::size_t{5000}, std::size_t{3} << 20));

// The window grows with the larger file as the command's does; from 2 GiB on no window reaches the whole
// base, and the release makes no patch.
TEST(ZstdPatchLimits, WindowsGrowWithTheFileAndReachUpTo2GiB) {
    // A window of 13 spans 8192 bytes, enough for 5000; 3 MiB lies between 2^21 and 2^22, hence
    // 22, although the target has one byte. The window stays at 31 for larger files, and one file
    // of 2 GiB on either side is enough for no reach. The sizes are 64-bit before the shift, since
    // 3 << 31 does not fit in 32 bits.
    const struct {
        std::uint64_t base, target;
        int window;
        bool reaches;
    } cases[] = {
        {5000, 5000, 13, true},
        {std::uint64_t{3} << 20, 1, 22, true},
        {1, (std::uint64_t{1} << 31) - 1, 31, true},
        {std::uint64_t{1} << 31, 1, 31, false},
        {1, std::uint64_t{3} << 31, 31, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " -> " << c.target);
        EXPECT_EQ(ZstdPatchWindowLog(c.base, c.target), c.window);
        EXPECT_EQ(ZstdPatchReaches(c.base, c.target), c.reaches);
    }
}

} // namespace
