/*
 * Checks TPngPack, which serves PNG images through a directory of id, aux and offset records,
 * against bytes laid out by HandPack and against skin::BuildPack. PngFile makes the images,
 * HandPack joins them with records, LoadBytes or Load takes the pack in, and Directory, Payload
 * and GetImage show what it holds. In a pack the image data comes first, then the directory, then
 * a trailer. A refused load returns an error code and empties the pack, while a failing GetImage
 * throws and leaves the caller's image alone.
 */
#include "platform/Exception.h"
#include "platform/ResourceBundle.h"
#include "skin/PackFormat.h"
#include "skin/PngPack.h"
#include "tests/skin/test_images.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QColor kRed(255, 0, 0, 255);
// Half transparent, so comparing full rgba values also catches a lost or altered alpha.
const QColor kGreen(0, 255, 0, 128);
const QColor kBlue(0, 0, 255, 255);

// Converts to ARGB32 so that the result compares with QColor::rgba() whatever format the decoder
// chose. Only pixel (0, 0) is read, which suits images of one colour.
QRgb PixelOf(const TPngPack& pack, std::int32_t id) {
    QImage image;
    pack.GetImage(id, image);
    return image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
}

// Two images, stored as red then green; records name green (id 7, aux 0xDEADBEEF) last.
struct TwoImages {
    QByteArray red = PngFile(3, 2, kRed);
    QByteArray green = PngFile(5, 4, kGreen);
    // Must stay below red and green, because member initialisers run in declaration order. Red
    // starts at offset 0 and green directly behind it, at red.size().
    QByteArray pack = HandPack(red + green, {{-1, 0, 0}, {7, 0xDEADBEEF, std::uint32_t(red.size())}});
};

TEST(PngPack, ReadsAPackLaidOutByHand) {
    TwoImages fixture;
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
    // Directory() gives the records in reverse of their stored order: -1 then 7 in the bytes comes
    // back as 7 then -1.
    const std::vector<TEntry> expected = {{7, 0xDEADBEEF, std::uint32_t(fixture.red.size())}, {-1, 0, 0}};
    EXPECT_EQ(pack.Directory(), expected);
    QImage image;
    pack.GetImage(7, image);
    EXPECT_EQ(image.size(), QSize(5, 4));
    EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32).pixel(4, 3), kGreen.rgba());
    pack.GetImage(-1, image);
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), kRed.rgba());
}

TEST(PngPack, WriterMakesTheSameBytesAsTheHandLayout) {
    TwoImages fixture;
    // The entries carry no offsets, so the writer has to work out 0 and red.size() itself.
    const QByteArray written = skin::BuildPack({{-1, 0, fixture.red}, {7, 0xDEADBEEF, fixture.green}});
    EXPECT_EQ(written.toHex(), fixture.pack.toHex());
}

TEST(PngPack, OneImagePack) {
    const QByteArray png = PngFile(2, 2, kBlue);
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(HandPack(png, {{42, 99, 0}})), skin::PackError::None);
    ASSERT_EQ(pack.Directory().size(), 1u);
    EXPECT_EQ(pack.Directory()[0], (TEntry{42, 99, 0}));
    EXPECT_EQ(PixelOf(pack, 42), kBlue.rgba());
}

// Two records may share an id without the load being refused, and GetImage takes the one stored
// last. In the first pack that record points at blue; in the second the offsets are swapped, so it
// points at red.
TEST(PngPack, LaterRecordOfTheSameIdWins) {
    const QByteArray red = PngFile(1, 1, kRed);
    const QByteArray blue = PngFile(1, 1, kBlue);
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(HandPack(red + blue, {{5, 0, 0}, {5, 0, std::uint32_t(red.size())}})),
              skin::PackError::None);
    EXPECT_EQ(PixelOf(pack, 5), kBlue.rgba());
    // Image order does not matter, only record order.
    ASSERT_EQ(pack.LoadBytes(HandPack(red + blue, {{5, 0, std::uint32_t(red.size())}, {5, 0, 0}})),
              skin::PackError::None);
    EXPECT_EQ(PixelOf(pack, 5), kRed.rgba());
}

TEST(PngPack, MinusOneMatchesAllOnesId) {
    const QByteArray red = PngFile(1, 1, kRed);
    const QByteArray pack = HandPack(red, {{-1, 0, 0}});
    // The stored id is four 0xFF bytes, right after the image data.
    const QByteArray plainId = QByteArray(4, char(0xFF));
    TPngPack loaded;
    ASSERT_EQ(loaded.LoadBytes(pack), skin::PackError::None);
    // Payload() still holds the directory behind the image data, so the four bytes from red.size()
    // on are the id. All ones reads the same in either byte order.
    EXPECT_EQ(loaded.Payload().mid(red.size(), 4), plainId);
    EXPECT_EQ(PixelOf(loaded, -1), kRed.rgba());
}

TEST(PngPack, AbsentIdThrowsAndLeavesTheImage) {
    TwoImages fixture;
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
    // Neither this size nor this colour occurs in the pack, so a write to the image would show
    // below.
    QImage image(9, 9, QImage::Format_ARGB32);
    image.fill(kBlue);
    try {
        pack.GetImage(8, image);
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No such image!"));
    }
    EXPECT_EQ(image.size(), QSize(9, 9));
    EXPECT_EQ(image.pixel(8, 8), kBlue.rgba());
    EXPECT_EQ(PixelOf(pack, 7), kGreen.rgba());
}

TEST(PngPack, UndecodableImageGivesTheDecoderError) {
    const QByteArray red = PngFile(1, 1, kRed);
    QByteArray broken = PngFile(4, 4, kBlue);
    broken.truncate(broken.size() / 2); // ends inside its chunks; the directory follows right after
    TPngPack pack;
    // Loading accepts images that cannot be decoded; the error comes from GetImage. The text is 16
    // bytes long, which puts the broken image at red.size() + 16.
    ASSERT_EQ(pack.LoadBytes(HandPack(
                  red + QByteArray("not a png at all") + broken,
                  {{1, 0, 0}, {2, 0, std::uint32_t(red.size())}, {3, 0, std::uint32_t(red.size() + 16)}})),
              skin::PackError::None);
    for (std::int32_t id : {2, 3}) {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(kGreen);
        EXPECT_THROW(pack.GetImage(id, image), platform::Exception) << id;
        EXPECT_EQ(image.pixel(0, 0), kGreen.rgba()) << id;
    }
    EXPECT_EQ(PixelOf(pack, 1), kRed.rgba());
}

TEST(PngPack, ReloadGivesTheSameDirectory) {
    TwoImages fixture;
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
    const std::vector<TEntry> first = pack.Directory();
    const QByteArray payload = pack.Payload();
    // The second load must replace the records; appending them would give four instead of two.
    ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
    EXPECT_EQ(pack.Directory(), first);
    EXPECT_EQ(pack.Payload(), payload);
}

// Damaged and malformed packs are refused, and what was loaded before is gone.
TEST(PngPack, DamagedOrMalformedPacksAreRefusedAndLeaveNothing) {
    TwoImages fixture;
    const QByteArray png = PngFile(1, 1, kRed);
    auto flipped = [&](qsizetype at) {
        QByteArray bytes = fixture.pack;
        bytes[at] = char(bytes[at] ^ 0x10);
        return bytes;
    };
    // With n bytes of image data the valid offsets are 0 to n - 1, so n itself already points at
    // the directory.
    const std::uint32_t past = std::uint32_t(png.size());
    // Byte 10 lies in the red PNG, size - 25 lies five bytes before the 20-byte trailer, and size
    // - 1 is the last byte. The mid(1) case is one byte short of a record plus a trailer.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"bit in image data", flipped(10)},
        {"bit in directory", flipped(fixture.pack.size() - 25)},
        {"bit in trailer", flipped(fixture.pack.size() - 1)},
        {"empty", QByteArray()},
        {"trailer only", fixture.pack.right(20)},
        {"shorter than trailer plus a record", HandPack(QByteArray(), {{1, 0, 0}}).mid(1)},
        {"no record at offset 0", HandPack(png, {{1, 0, 5}, {2, 0, 7}})},
        {"offset past the image data", HandPack(png, {{1, 0, 0}, {2, 0, past}})},
        {"offset past the payload", HandPack(png, {{1, 0, 0}, {2, 0, 0x7FFFFFFF}})},
        {"directory with no image data", HandPack(QByteArray(), {{1, 0, 0}})},
    };
    for (const auto& c : cases) {
        TPngPack pack;
        // A good pack goes in first, so that the empty directory and payload below prove that the
        // refusal cleared them.
        ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
        EXPECT_NE(pack.LoadBytes(c.bytes), skin::PackError::None) << c.name;
        EXPECT_TRUE(pack.Directory().empty()) << c.name;
        EXPECT_TRUE(pack.Payload().isEmpty()) << c.name;
    }
}

class PngPackResource : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The bundle lies in a temporary directory that goes with the fixture, so its path must not
    // stay set for later tests.
    void TearDown() override { platform::SetResourceFile(QString()); }

    void UseBundle(const platform::ResourceId& id, const QByteArray& data) {
        platform::ResourceBundle bundle;
        bundle.Put(static_cast<std::uint16_t>(platform::ResourceType::RcData), id, data);
        const QString path = dir.filePath(QStringLiteral("bundle"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bundle.Serialize());
        // Closing flushes the buffered bytes, so the bundle is complete on disk before it becomes
        // the resource file.
        file.close();
        platform::SetResourceFile(path);
    }

    QTemporaryDir dir;
};

TEST_F(PngPackResource, LoadsByNumberAndByName) {
    TwoImages fixture;
    UseBundle(platform::ResourceId::Number(1), fixture.pack);
    TPngPack pack;
    ASSERT_EQ(pack.Load(platform::ResourceId::Number(1)), skin::PackError::None);
    EXPECT_EQ(pack.Directory().size(), 2u);
    EXPECT_EQ(PixelOf(pack, 7), kGreen.rgba());

    UseBundle(platform::ResourceId::Name(QStringLiteral("SKIN")), fixture.pack);
    TPngPack named;
    ASSERT_EQ(named.Load(platform::ResourceId::Name(QStringLiteral("SKIN"))), skin::PackError::None);
    EXPECT_EQ(named.Directory(), pack.Directory());
}

// Without a resource id Load reports None and keeps the earlier records, unlike an id that is not
// found, which empties the pack.
TEST_F(PngPackResource, NoNameChangesNothing) {
    TwoImages fixture;
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
    EXPECT_EQ(pack.Load(std::nullopt), skin::PackError::None);
    EXPECT_EQ(pack.Directory().size(), 2u);
}

TEST_F(PngPackResource, MissingResourceIsRefusedAndLeavesNothing) {
    TwoImages fixture;
    // The bundle exists and holds number 2, so the load of number 1 fails for the missing id
    // alone.
    UseBundle(platform::ResourceId::Number(2), PngFile(1, 1, kRed));
    TPngPack pack;
    ASSERT_EQ(pack.LoadBytes(fixture.pack), skin::PackError::None);
    EXPECT_EQ(pack.Load(platform::ResourceId::Number(1)), skin::PackError::NoResource);
    EXPECT_TRUE(pack.Directory().empty());
}

} // namespace
