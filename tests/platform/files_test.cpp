#include "platform/Files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Files, BackslashPathsReachTheDiskWithSlashes) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(platform::CreateDirectories(QStringLiteral("Data\\Sub")));
    const platform::FileHandle f = platform::CreateFileForWrite(QStringLiteral("Data\\Sub\\x.dat"));
    ASSERT_NE(f, platform::kInvalidFile);
    EXPECT_EQ(platform::WriteFile(f, "abc", 3), 3);
    EXPECT_TRUE(platform::CloseFile(f));
    EXPECT_TRUE(platform::FileExists(QStringLiteral("Data/Sub/x.dat")));
    EXPECT_FALSE(platform::FileExists(QStringLiteral("Data\\Sub")));
    EXPECT_TRUE(platform::DirectoryExists(QStringLiteral("Data\\Sub")));
}

TEST(Files, FailuresReportTheSystemErrorCode) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(platform::CreateDirectory(QStringLiteral("folder")));
    EXPECT_FALSE(platform::CreateDirectory(QStringLiteral("folder")));
    EXPECT_EQ(platform::LastError(), EEXIST);
    EXPECT_EQ(platform::CreateFileForWrite(QStringLiteral("folder")), platform::kInvalidFile);
    EXPECT_EQ(platform::LastError(), EISDIR);
    const platform::FileHandle f = platform::CreateFileForWrite(QStringLiteral("plain"));
    platform::CloseFile(f);
    EXPECT_EQ(platform::CreateFileForWrite(QStringLiteral("plain\\x")), platform::kInvalidFile);
    EXPECT_EQ(platform::LastError(), ENOTDIR);
    EXPECT_FALSE(platform::CreateDirectories(QStringLiteral("plain\\y\\z")));
}

} // namespace
