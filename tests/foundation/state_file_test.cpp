/*
 * Fixes where the state file lies and how its eight bytes become a 64-bit value and back. The path
 * joins the launcher's folder with the folder part of the client path. Reading accepts a missing,
 * short or overlong file but throws when something of that name cannot be read; writing replaces
 * the old content and throws when it cannot.
 */
#include "tests/foundation/FoundationSupport.h"

#include "formats/StateFile.h"
#include "platform/Exception.h"
#include "platform/Files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(StateFilePathTest, FolderPartOfTheClientPath) {
    struct Case {
        const char* client;
        const char* expected;
    };
    // What follows the last separator of either kind is dropped, backslashes in the rest become
    // slashes and data.dat is added: "a/b\\game.exe" keeps "a/b/". A path ending in a separator is
    // all folder.
    for (const Case& c : {Case{"game.exe", "/g/data.dat"}, Case{"system\\game.exe", "/g/system/data.dat"},
                          Case{"a/b\\game.exe", "/g/a/b/data.dat"}, Case{"", "/g/data.dat"},
                          Case{"bin\\", "/g/bin/data.dat"}})
        EXPECT_EQ(StateFilePath(QStringLiteral("/g/"), QString::fromUtf8(c.client)),
                  QString::fromUtf8(c.expected))
            << c.client;
    // A '\\' in the game folder's own name is part of that name.
    EXPECT_EQ(StateFilePath(QStringLiteral("/g/back\\slash/"), QStringLiteral("sub\\game.exe")),
              QStringLiteral("/g/back\\slash/sub/data.dat"));
    // With one argument the executable's folder is the base; it has to end in a slash, since the
    // rest is appended directly.
    EXPECT_EQ(StateFilePath(QStringLiteral("x\\game.exe")),
              platform::ExecutableFolder() + QStringLiteral("x/data.dat"));
}

TEST(StateFileTest, ReadsUpToEightBytesIntoTheLowEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.dat"));
    EXPECT_EQ(ReadStateFileAt(path), 0u); // missing
    struct Case {
        QByteArray bytes;
        std::uint64_t value;
    };
    // The first byte is the lowest. Four bytes leave the upper half zero, and the ninth byte,
    // 0x99, is ignored.
    for (const Case& c :
         {Case{{}, 0}, Case{QByteArray("\x01\x02\x03\x04", 4), 0x04030201u}, Case{QByteArray(8, '\0'), 0},
          Case{QByteArray("\x00\x00\x00\x00\x00\x40\x8f\x40", 8), 0x408f400000000000ull},
          Case{QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88\x99", 9), 0x8877665544332211ull}}) {
        WriteAll(path, c.bytes);
        EXPECT_EQ(ReadStateFileAt(path), c.value) << c.bytes.size() << " bytes";
    }
}

TEST(StateFileTest, SomethingUnreadableOfThatNameThrows) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data.dat"));
    // The name exists here, so this is not the missing file that reads as 0.
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_THROW(ReadStateFileAt(folder), platform::Exception);
}

TEST(StateFileTest, WritesEightLittleEndianBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.dat"));
    // The old content is 18 bytes long, so the comparison below also shows that the file is cut to
    // eight.
    WriteAll(path, QByteArray("longer old content"));
    WriteStateFileAt(path, 0x41d8f1a2b3c4d5e6ull);
    EXPECT_EQ(ReadAll(path), QByteArray("\xe6\xd5\xc4\xb3\xa2\xf1\xd8\x41", 8));
    EXPECT_EQ(ReadStateFileAt(path), 0x41d8f1a2b3c4d5e6ull);
}

TEST(StateFileTest, WriteFailuresThrowAndLeaveTheValue) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain"));
    WriteAll(file, "x");
    const QString folder = dir.filePath(QStringLiteral("data.dat"));
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {file + QStringLiteral("/data.dat") /* ENOTDIR */, folder /* EISDIR */}) {
        try {
            WriteStateFileAt(path, 1);
            ADD_FAILURE() << "written: " << path.toStdString();
        } catch (const platform::Exception& e) {
            // The message has to name the path that failed.
            EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
        }
    }
    EXPECT_EQ(ReadAll(file), "x");
}
