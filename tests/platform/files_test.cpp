#include "platform/Files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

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
