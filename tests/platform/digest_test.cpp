// The one hasher of the engine and the tools, against md5sum and sha256sum over the same bytes.
#include "platform/Digest.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <unistd.h>

namespace {

using platform::Digest;

// What the standard tool prints for the file, as bytes.
QByteArray ToolDigest(const char* tool, const QString& file) {
    QProcess process;
    process.start(QString::fromLatin1(tool), {file});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QByteArray::fromHex(process.readAllStandardOutput().split(' ').front());
}

template <std::size_t N> QByteArray Bytes(const std::array<std::uint8_t, N>& digest) {
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(N));
}

TEST(Digest, IncrementalOneShotAndFileAgreeWithTheStandardTools) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // More than one read block of the file hash, and an odd size.
    std::vector<std::uint8_t> content(3 * 65536 + 17);
    std::mt19937 random(7);
    for (auto& byte : content)
        byte = static_cast<std::uint8_t>(random());
    const QString file = dir.filePath(QStringLiteral("data.bin"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(content.data()), qsizetype(content.size()));
    out.close();

    struct Case {
        Digest::Kind kind;
        const char* tool;
    } cases[] = {{Digest::Kind::Md5, "md5sum"}, {Digest::Kind::Sha256, "sha256sum"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const QByteArray expected = ToolDigest(c.tool, file);
        ASSERT_FALSE(expected.isEmpty());

        // In uneven pieces, with a look at the digest so far between them that must change nothing.
        Digest digest(c.kind);
        ASSERT_EQ(digest.Size(), std::size_t(expected.size()));
        ASSERT_TRUE(digest.Update(content.data(), 1));
        const QByteArray first = digest.SoFar();
        EXPECT_EQ(first.size(), expected.size());
        ASSERT_TRUE(digest.Update(content.data() + 1, content.size() - 1));
        QByteArray whole(expected.size(), '\0');
        ASSERT_TRUE(digest.Final(reinterpret_cast<std::uint8_t*>(whole.data())));
        EXPECT_EQ(whole.toHex(), expected.toHex());
        // Used again once started anew, as the sink does file after file.
        EXPECT_FALSE(digest.Update(content.data(), 1)) << "a finished digest takes no more";
        ASSERT_TRUE(digest.Start(c.kind));
        ASSERT_TRUE(digest.Update(content.data(), 1));
        EXPECT_EQ(digest.SoFar(), first);

        QByteArray fromFile(expected.size(), '\0');
        int error = -1;
        ASSERT_TRUE(
            platform::DigestOfFile(file, c.kind, reinterpret_cast<std::uint8_t*>(fromFile.data()), &error));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(fromFile.toHex(), expected.toHex());
    }
    EXPECT_EQ(Bytes(platform::Sha256Of(content)).toHex(), ToolDigest("sha256sum", file).toHex());
}

TEST(Digest, AFileThatCannotBeOpenedSaysWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

    platform::Md5Bytes digest{};
    int error = 0;
    EXPECT_FALSE(platform::DigestOfFile(dir.filePath(QStringLiteral("missing")), Digest::Kind::Md5,
                                        digest.data(), &error));
    EXPECT_EQ(error, ENOENT);
    // A link is followed unless the caller says no, and then the file does not open.
    EXPECT_TRUE(platform::DigestOfFile(link, Digest::Kind::Md5, digest.data(), &error));
    EXPECT_FALSE(platform::DigestOfFile(link, Digest::Kind::Md5, digest.data(), &error, false));
    EXPECT_EQ(error, ELOOP);
}

} // namespace
