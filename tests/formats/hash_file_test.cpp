#include "engine/HashFile.h"
#include "tests/formats/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <random>

namespace {

QString Hex(const std::array<std::uint8_t, 16>& digest) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), 16).toHex());
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(HashFile, MatchesMd5sum) {
    QTemporaryDir dir;
    std::mt19937 random(7);
    // Empty, one byte, exactly one block, a block and a bit, several blocks.
    for (qsizetype size : {0, 1, 65536, 65537, 300001}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(random());
        const QString path = dir.filePath(QStringLiteral("f%1").arg(size));
        Write(path, bytes);
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), {path});
        ASSERT_TRUE(md5sum.waitForFinished());
        const QString expected = QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
        std::array<std::uint8_t, 16> digest{};
        ASSERT_TRUE(HashFile(path, digest));
        EXPECT_EQ(Hex(digest), expected) << size;
    }
}

// A game path ("sub\\abc", relative to the game folder) uses '\\' as its separator; an absolute path is the
// disk's own, where a '\\' is part of a folder's name (a game folder called "odd\\name").
TEST(HashFile, BackslashesSeparateGamePathsOnlyAndStayInAbsolutePaths) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("odd\\name")));
    Write(dir.filePath(QStringLiteral("sub/abc")), "abc");
    Write(dir.filePath(QStringLiteral("odd\\name/abc")), "");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const struct {
        QString path;
        const char* md5;
    } cases[] = {
        {QStringLiteral("sub\\abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {dir.filePath(QStringLiteral("odd\\name/abc")), "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 16> digest{};
        EXPECT_TRUE(HashFile(c.path, digest)) << c.path.toStdString();
        EXPECT_EQ(Hex(digest), QLatin1String(c.md5)) << c.path.toStdString();
    }
    QDir::setCurrent(previous);
}

// The caller tells the player: the error code comes back, and nothing is shown here.
TEST(HashFile, OpenFailureGivesTheErrorCode) {
    QTemporaryDir dir;
    BoxRecorder boxes;
    std::array<std::uint8_t, 16> digest{};
    int error = -1;
    EXPECT_FALSE(HashFile(dir.filePath(QStringLiteral("none")), digest, &error));
    EXPECT_EQ(error, ENOENT);
    const QString notDir = dir.filePath(QStringLiteral("file"));
    Write(notDir, "x");
    EXPECT_FALSE(HashFile(notDir + QStringLiteral("/below"), digest, &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_TRUE(HashFile(notDir, digest, &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

} // namespace
