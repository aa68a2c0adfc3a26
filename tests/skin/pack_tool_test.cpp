/*
 * Runs the vendaria-pack program as a separate process and checks its exit status, its output and
 * the files it leaves. The fixture fills a temporary directory with two good PNG files and one
 * that is only text, Pack runs the tool inside that directory, and Read fetches what it wrote for
 * comparison with HandPack. The tests expect status 0 for success, 1 for input that cannot be used
 * and 2 for a wrong command line.
 */
#include "tests/skin/test_images.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// VENDARIA_BIN, or the build's bin folder next to the test programs' folder.
QString ToolPath() {
    QString bin = qEnvironmentVariable("VENDARIA_BIN");
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    return QDir(bin).filePath(QStringLiteral("vendaria-pack"));
}

// A status of -1 means that the tool did not start or did not finish within 20 seconds, and -2
// that it crashed. Neither equals an exit code the tests expect, so both fail the status checks.
struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

class PackTool : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        red = PngFile(3, 2, QColor(255, 0, 0));
        green = PngFile(5, 4, QColor(0, 255, 0, 128));
        Write("red.png", red);
        Write("green.png", green);
        Write("text.png", "just text");
    }

    void Write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray Read(const QString& name) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened reads as empty, which differs from any pack the tests
        // compare with.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ToolRun Pack(const QStringList& arguments) {
        QProcess process;
        // Lets the tests pass bare file names, which the tool resolves against the temporary
        // directory.
        process.setWorkingDirectory(dir.path());
        process.start(ToolPath(), arguments);
        ToolRun run;
        if (!process.waitForFinished(20000))
            return run;
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    QTemporaryDir dir;
    QByteArray red;
    QByteArray green;
};

TEST_F(PackTool, WritesTheHandLayoutAndListsIt) {
    // The argument -1=red.png starts with a dash but must be taken as an image with id -1, not as
    // an option.
    const ToolRun run = Pack({"out.pack", "-1=red.png", "7=green.png", "--aux", "7=0xDEADBEEF"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QByteArray expected =
        HandPack(red + green, {{-1, 0, 0}, {7, 0xDEADBEEF, std::uint32_t(red.size())}});
    EXPECT_EQ(Read("out.pack").toHex(), expected.toHex());

    const ToolRun list = Pack({"list", "out.pack"});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    // Each line gives id, aux, offset and image size, in stored order. The aux value is printed in
    // decimal: 0xDEADBEEF is 3735928559.
    EXPECT_EQ(list.out, QStringLiteral("-1 0 0 3x2\n7 3735928559 %1 5x4\n").arg(red.size()));
}

TEST_F(PackTool, KeepsBothRecordsOfARepeatedId) {
    ASSERT_EQ(Pack({"out.pack", "5=red.png", "5=green.png", "--aux", "5=9"}).status, 0);
    // One --aux for id 5 reaches both records that carry this id.
    const QByteArray expected = HandPack(red + green, {{5, 9, 0}, {5, 9, std::uint32_t(red.size())}});
    EXPECT_EQ(Read("out.pack"), expected);
}

TEST_F(PackTool, HelpAndUsageErrors) {
    const ToolRun help = Pack({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("vendaria-pack [options] OUT | list PACK")) << help.out.toStdString();
    const ToolRun version = Pack({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, QStringLiteral("vendaria-pack " VENDARIA_VERSION "\n"));

    // The numbers sit just outside their ranges: 2147483648 is 2^31, one above the largest signed
    // 32-bit id, and 4294967296 is 2^32, one above the largest 32-bit aux. The case 2=5 is refused
    // because no image has id 2.
    const QStringList cases[] = {
        {},
        {"out.pack"},
        {"out.pack", "red.png"},
        {"out.pack", "=red.png"},
        {"out.pack", "1="},
        {"out.pack", "x=red.png"},
        {"out.pack", "2147483648=red.png"},
        {"out.pack", "1=red.png", "--aux"},
        {"out.pack", "1=red.png", "--aux", "1=-5"},
        {"out.pack", "1=red.png", "--aux", "1=4294967296"},
        {"out.pack", "1=red.png", "--aux", "2=5"},
        {"out.pack", "1=red.png", "--bogus"},
        {"--bogus"},
        {"list"},
        {"list", "a", "b"},
    };
    for (const QStringList& arguments : cases) {
        const ToolRun run = Pack(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains("Usage:")) << arguments.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("out.pack")));
}

TEST_F(PackTool, BadInputFailsWithoutWriting) {
    // In the first case a good image precedes the bad one, so a tool that wrote as it read would
    // leave a partial pack. The last case names a directory instead of a file.
    const QStringList cases[] = {
        {"out.pack", "1=red.png", "2=text.png"},
        {"out.pack", "1=missing.png"},
        {"out.pack", "1=red.png", "2=."},
    };
    for (const QStringList& arguments : cases) {
        const ToolRun run = Pack(arguments);
        EXPECT_EQ(run.status, 1) << arguments.join(' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath("out.pack"))) << arguments.join(' ').toStdString();
    }
    // An existing pack is replaced only by a complete new one.
    ASSERT_EQ(Pack({"out.pack", "1=red.png"}).status, 0);
    const QByteArray before = Read("out.pack");
    EXPECT_EQ(Pack({"out.pack", "1=text.png"}).status, 1);
    EXPECT_EQ(Read("out.pack"), before);
}

TEST_F(PackTool, ListRejectsDamagedPacks) {
    ASSERT_EQ(Pack({"out.pack", "1=red.png"}).status, 0);
    QByteArray bytes = Read("out.pack");
    // Byte 3 is in the signature of the first PNG, since image data opens the pack. One changed
    // bit there must be reported as a digest error.
    bytes[3] = char(bytes[3] ^ 1);
    Write("bad.pack", bytes);
    const ToolRun run = Pack({"list", "bad.pack"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("digest")) << run.err.toStdString();
    EXPECT_EQ(Pack({"list", "missing.pack"}).status, 1);
}

} // namespace
