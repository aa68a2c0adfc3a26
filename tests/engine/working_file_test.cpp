#include "engine/WorkingFile.h"
#include "engine/bz2/ResumeSidecar.h"
#include "tests/engine/RunRecorder.h"
#include "tests/engine/TestData.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

File Entry() {
    File entry(false, false, QStringLiteral("data\\a.dat"),
               QStringLiteral("0123456789abcdef0123456789ABCDEF"), 1000, 42);
    return entry;
}

// The record's bytes as the format fixes them, written by hand: what a later launcher must still read.
const std::string kRecord = "vendaria working file 1\n"
                            "bz2\n"
                            "0123456789abcdef0123456789abcdef - 1000 42\n"
                            "0 9 800 500 305419896\n"
                            "00112233445566778899aabbccddeeff\n";

TEST(WorkingRecord, OneFormatForEveryWayWrittenAndReadByTheFixedBytes) {
    GameFolder folder;
    ResumeRecord record;
    record.point = Bz2ResumePoint{0, 9, 800, 500, 0x12345678};
    record.prefixDigest = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    ASSERT_TRUE(WriteResumeSidecar(QStringLiteral("rec"), Entry(), record));
    EXPECT_EQ(ReadWholeFile("rec"), kRecord);

    WriteWholeFile("hand", kRecord);
    const std::optional<ResumeRecord> read = ReadResumeSidecar(QStringLiteral("hand"), Entry());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->point.nextBlockBit, 800);
    EXPECT_EQ(read->point.combinedCrc, 0x12345678u);
    EXPECT_EQ(read->prefixDigest, record.prefixDigest);
    // The same lines as another way's are no record of this one; nor those of another entry.
    EXPECT_FALSE(ReadWorkingRecord(QStringLiteral("hand"), "pack", Entry(), 2));
    File other = Entry();
    other.size = 1001;
    EXPECT_FALSE(ReadResumeSidecar(QStringLiteral("hand"), other));
    EXPECT_FALSE(ReadWorkingRecord(QStringLiteral("hand"), "bz2", Entry(), 3));
}

// What stands at a record's place and is not a small file of ours is never read or written through.
TEST(WorkingRecord, ALinkOrAFifoIsNoRecord) {
    GameFolder folder;
    WriteWholeFile("outside", kRecord);
    ASSERT_EQ(::symlink("outside", "link"), 0);
    EXPECT_FALSE(ReadWorkingRecord(QStringLiteral("link"), "bz2", Entry(), 2));
    ASSERT_TRUE(WriteWorkingRecord(QStringLiteral("link"), "pack", Entry(), {"x", "1"}));
    EXPECT_EQ(ReadWholeFile("outside"), kRecord) << "written through the link";
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    EXPECT_FALSE(ReadWorkingRecord(QStringLiteral("fifo"), "bz2", Entry(), 2));
}

} // namespace
