/*
 * Exercises the file helpers and memory mappings on real files in a temporary folder. Each test
 * makes that folder the current one, so the relative names used afterwards resolve inside it.
 * Failures are checked by their errno value, mappings by comparing their bytes with the file's.
 */
#include "platform/Files.h"
#include "platform/MappedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(Files, FailuresReportTheSystemErrorCode) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(platform::CreateDirectory(QStringLiteral("folder")));
    EXPECT_FALSE(platform::CreateDirectory(QStringLiteral("folder")));
    // Read straight after the failed call, before another call can replace the code.
    EXPECT_EQ(platform::LastError(), EEXIST);
    EXPECT_EQ(platform::CreateFileForWrite(QStringLiteral("folder")), platform::kInvalidFile);
    EXPECT_EQ(platform::LastError(), EISDIR);
    const platform::FileHandle f = platform::CreateFileForWrite(QStringLiteral("plain"));
    platform::CloseFile(f);
    // The backslash acts as a path separator: "plain" is a file, so nothing can be created beneath
    // it and the code is ENOTDIR.
    EXPECT_EQ(platform::CreateFileForWrite(QStringLiteral("plain\\x")), platform::kInvalidFile);
    EXPECT_EQ(platform::LastError(), ENOTDIR);
    EXPECT_FALSE(platform::CreateDirectories(QStringLiteral("plain\\y\\z")));
}

// What is written through a mapping is the file's; a file of no bytes maps to nothing, and a folder fails.
TEST(Files, MappedFilesReadAndWriteTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        const platform::FileHandle out = platform::CreateFreshFile(QStringLiteral("out"));
        auto written = platform::MappedFile::ForWrite(out, 5);
        ASSERT_TRUE(written);
        std::memcpy(written->Data(), "hello", 5);
        platform::CloseFile(out); // the mapping outlives the descriptor
    }
    QFile check(QStringLiteral("out"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("hello"));

    const platform::FileHandle in = platform::OpenFileForRead(QStringLiteral("out"));
    const auto read = platform::MappedFile::ForRead(in);
    // The first bytes only; never past the end of the file.
    const auto start = platform::MappedFile::ForRead(in, 3);
    // Asking for 99 bytes of a 5 byte file gives a mapping of 5, not a failure.
    const auto beyond = platform::MappedFile::ForRead(in, 99);
    platform::CloseFile(in);
    ASSERT_TRUE(read && start && beyond);
    EXPECT_EQ(QByteArray(read->Data(), read->Size()), QByteArray("hello"));
    EXPECT_EQ(QByteArray(start->Data(), start->Size()), QByteArray("hel"));
    EXPECT_EQ(beyond->Bytes().size(), 5u);

    const platform::FileHandle empty = platform::CreateFileForWrite(QStringLiteral("empty"));
    const auto none = platform::MappedFile::ForRead(empty);
    platform::CloseFile(empty);
    // An empty file yields a valid mapping of size 0 with a null pointer, so callers can tell it
    // from a failure, which yields no mapping.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Size(), 0);
    EXPECT_EQ(none->Data(), nullptr);

    ASSERT_TRUE(platform::CreateDirectory(QStringLiteral("folder")));
    const platform::FileHandle folder = platform::OpenFileForRead(QStringLiteral("folder"));
    EXPECT_FALSE(platform::MappedFile::ForWrite(folder, 10));
    platform::CloseFile(folder);
}

} // namespace
