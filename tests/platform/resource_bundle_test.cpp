#include "platform/ResourceBundle.h"
#include "platform/Resources.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

using platform::BundleSplit;
using platform::LoadResource;
using platform::LoadString;
using platform::ResourceBundle;
using platform::ResourceId;
using platform::ResourceType;

namespace {

// The bundle layout written out by hand, so that a fault shared by the writer and the reader shows.
struct RawEntry {
    std::uint16_t type, kind, number;
    QByteArray name, data;
    std::uint32_t dataSizeField;
};

void Le(QByteArray& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

QByteArray Sha256(const QByteArray& data) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()), md, &n, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(md), 32);
}

QByteArray HandBundle(const std::vector<RawEntry>& entries, std::optional<std::uint32_t> count = {}) {
    QByteArray body;
    for (const RawEntry& e : entries) {
        Le(body, e.type, 2);
        Le(body, e.kind, 2);
        Le(body, e.number, 2);
        Le(body, static_cast<std::uint64_t>(e.name.size()), 2);
        Le(body, e.dataSizeField, 4);
        body += e.name + e.data;
    }
    QByteArray out = body;
    Le(out, 1, 4);
    Le(out, count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
    Le(out, static_cast<std::uint64_t>(body.size()), 8);
    out += Sha256(body);
    out += "VNDRRES1";
    return out;
}

RawEntry Num(std::uint16_t type, std::uint16_t number, const QByteArray& data) {
    return {type, 0, number, {}, data, static_cast<std::uint32_t>(data.size())};
}

RawEntry Named(std::uint16_t type, const QByteArray& name, const QByteArray& data) {
    return {type, 1, 0, name, data, static_cast<std::uint32_t>(data.size())};
}

ResourceBundle Sample() {
    ResourceBundle b;
    b.Put(10, ResourceId::Number(1), "pack bytes");
    b.Put(10, ResourceId::Name("TrajanPro"), QByteArray("font\0bytes", 10));
    b.Put(6, ResourceId::Number(100), "\xd9\x81\xd8\xad\xd8\xb5");
    b.Put(6, ResourceId::Number(0), "TrajanPro|Trajan Pro");
    return b;
}

class ResourceFileTest : public testing::Test {
protected:
    void TearDown() override { platform::SetResourceFile({}); }

    QString Write(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("exe%1").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    int files = 0;
    const QByteArray base = QByteArray("\x7f"
                                       "ELF base bytes of the program ",
                                       31)
                                .repeated(40);
};

} // namespace

TEST(ResourceIdTest, ParsesNumbersAndNames) {
    EXPECT_EQ(ResourceId::Parse("1"), ResourceId::Number(1));
    EXPECT_EQ(ResourceId::Parse("64832"), ResourceId::Number(64832));
    EXPECT_EQ(ResourceId::Parse("00007"), ResourceId::Number(7));
    EXPECT_EQ(ResourceId::Parse("65535"), ResourceId::Number(65535));
    EXPECT_EQ(ResourceId::Parse("65536"), ResourceId::Name("65536"));
    EXPECT_EQ(ResourceId::Parse("000001"), ResourceId::Name("000001"));
    EXPECT_EQ(ResourceId::Parse("TRAJANPRO"), ResourceId::Name("TRAJANPRO"));
    EXPECT_EQ(ResourceId::Parse("1a"), ResourceId::Name("1a"));
    EXPECT_EQ(ResourceId::Parse("-1"), ResourceId::Name("-1"));
}

TEST(ResourceBundleTest, SerializesToTheDocumentedBytes) {
    // Entries are stored in (type, numbers before names, number or name) order, names in upper case.
    const QByteArray expected =
        HandBundle({Num(6, 0, "TrajanPro|Trajan Pro"), Num(6, 100, "\xd9\x81\xd8\xad\xd8\xb5"),
                    Num(10, 1, "pack bytes"), Named(10, "TRAJANPRO", QByteArray("font\0bytes", 10))});
    EXPECT_EQ(Sample().Serialize().toHex(), expected.toHex());
}

TEST(ResourceBundleTest, MatchesBytesWrittenByAnIndependentScript) {
    const char* script = R"(
import hashlib, struct, sys
body = struct.pack('<HHHHI', 10, 0, 64832, 0, 3) + b'abc'
name = 'ÉCRAN'.encode()
body += struct.pack('<HHHHI', 10, 1, 0, len(name), 2) + name + b'\x00\xff'
sys.stdout.buffer.write(body + struct.pack('<IIQ', 1, 2, len(body)) + hashlib.sha256(body).digest() + b'VNDRRES1')
)";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
    ASSERT_TRUE(python.waitForFinished(10000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QByteArray bytes = python.readAllStandardOutput();

    const auto bundle = ResourceBundle::Parse(bytes);
    ASSERT_TRUE(bundle);
    ASSERT_TRUE(bundle->Find(ResourceType::RcData, ResourceId::Number(64832)));
    EXPECT_EQ(*bundle->Find(ResourceType::RcData, ResourceId::Number(64832)), "abc");
    const QByteArray* named = bundle->Find(ResourceType::RcData, ResourceId::Name(QStringLiteral("écran")));
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, QByteArray("\x00\xff", 2));

    ResourceBundle mine;
    mine.Put(10, ResourceId::Name(QStringLiteral("Écran")), QByteArray("\x00\xff", 2));
    mine.Put(10, ResourceId::Number(64832), "abc");
    EXPECT_EQ(mine.Serialize(), bytes);
}

TEST(ResourceBundleTest, PutReplacesRemoveAndNamesIgnoreCase) {
    ResourceBundle b = Sample();
    b.Put(10, ResourceId::Name("trajanpro"), "new font");
    EXPECT_EQ(b.Entries().size(), 4u);
    EXPECT_EQ(*b.Find(10, ResourceId::Name("TRAJANPRO")), "new font");
    EXPECT_EQ(b.Find(6, ResourceId::Number(1)), nullptr);
    EXPECT_EQ(b.Find(10, ResourceId::Number(0)), nullptr);
    EXPECT_TRUE(b.Remove(10, ResourceId::Name("TrajanPRO")));
    EXPECT_FALSE(b.Remove(10, ResourceId::Name("TrajanPRO")));
    b.RemoveType(6);
    ASSERT_EQ(b.Entries().size(), 1u);
    EXPECT_EQ(b.Entries()[0].id, ResourceId::Number(1));
    EXPECT_THROW(b.Put(10, ResourceId::Name(""), "x"), std::invalid_argument);
    EXPECT_THROW(b.Put(10, ResourceId::Name("123"), "x"), std::invalid_argument);
    EXPECT_THROW(b.Put(10, ResourceId::Name(QString(70000, u'A')), "x"), std::invalid_argument);
}

TEST(ResourceBundleTest, EmptyBundleRoundTrips) {
    const auto parsed = ResourceBundle::Parse(ResourceBundle().Serialize());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->IsEmpty());
}

TEST_F(ResourceFileTest, SplitSeparatesBaseAndBundle) {
    const BundleSplit none = ResourceBundle::SplitFile(base);
    EXPECT_EQ(none.state, BundleSplit::State::Absent);
    EXPECT_EQ(none.base, base);

    const BundleSplit valid = ResourceBundle::SplitFile(base + Sample().Serialize());
    EXPECT_EQ(valid.state, BundleSplit::State::Valid);
    EXPECT_EQ(valid.base, base);
    EXPECT_EQ(valid.bundle.Serialize(), Sample().Serialize());

    QByteArray flipped = base + Sample().Serialize();
    flipped[base.size() + 3] = static_cast<char>(flipped[base.size() + 3] ^ 1);
    const BundleSplit damaged = ResourceBundle::SplitFile(flipped);
    EXPECT_EQ(damaged.state, BundleSplit::State::Damaged);
    EXPECT_EQ(damaged.base, flipped);
    EXPECT_TRUE(damaged.bundle.IsEmpty());
}

TEST_F(ResourceFileTest, LoadsResourcesAndStringsOfTheFile) {
    platform::SetResourceFile(Write(base + Sample().Serialize()));
    EXPECT_EQ(LoadResource(ResourceType::RcData, ResourceId::Number(1)), QByteArray("pack bytes"));
    EXPECT_EQ(LoadResource(ResourceType::RcData, ResourceId::Name("trajanpro")),
              QByteArray("font\0bytes", 10));
    EXPECT_EQ(LoadResource(ResourceType::RcData, ResourceId::Number(2)), std::nullopt);
    EXPECT_EQ(LoadResource(ResourceType::String, ResourceId::Number(1)), std::nullopt);
    EXPECT_EQ(LoadString(0), QStringLiteral("TrajanPro|Trajan Pro"));
    EXPECT_EQ(LoadString(100), QStringLiteral("فحص"));
    EXPECT_EQ(LoadString(1), QString());
}

TEST_F(ResourceFileTest, ReadsOnceUntilTheFileIsSetAgain) {
    const QString path = Write(base + Sample().Serialize());
    platform::SetResourceFile(path);
    ASSERT_TRUE(LoadResource(ResourceType::RcData, ResourceId::Number(1)));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(LoadResource(ResourceType::RcData, ResourceId::Number(1))); // cached
    platform::SetResourceFile(path);
    EXPECT_FALSE(LoadResource(ResourceType::RcData, ResourceId::Number(1)));
}

TEST_F(ResourceFileTest, AnyDamageReadsAsNotFound) {
    const QByteArray good = Sample().Serialize();
    auto withByte = [&](qsizetype at, int x) {
        QByteArray b = base + good;
        b[at] = static_cast<char>(b[at] ^ x);
        return b;
    };
    auto lying = [&](std::uint32_t field) {
        RawEntry e = Num(10, 1, "pack bytes");
        e.dataSizeField = field;
        return base + HandBundle({e});
    };
    const qsizetype end = base.size() + good.size();
    struct Case {
        const char* what;
        QByteArray file;
    };
    const std::vector<Case> cases = {
        {"absent", base},
        {"empty file", {}},
        {"shorter than a footer", good.right(30)},
        {"footer alone", good.right(ResourceBundle::kFooterSize)},
        {"last byte cut", (base + good).chopped(1)},
        {"bundle start cut", base + good.mid(5)},
        {"body byte flipped", withByte(base.size() + 20, 0x40)},
        {"data length flipped", withByte(base.size() + 8, 0x01)},
        {"version changed", withByte(end - 56, 0x02)},
        {"count changed", withByte(end - 52, 0x01)},
        {"body size grown", withByte(end - 48, 0x01)},
        {"body size huge", withByte(end - 41, 0x80)},
        {"digest flipped", withByte(end - 30, 0x10)},
        {"magic changed", withByte(end - 1, 0x20)},
        {"length past the body, digest right", lying(11)},
        {"length short of the body, digest right", lying(9)},
        {"length 4 GiB, digest right", lying(0xFFFFFFFFu)},
        {"count too high, digest right", base + HandBundle({Num(10, 1, "x")}, 2)},
        {"count too low, digest right", base + HandBundle({Num(10, 1, "x"), Num(10, 2, "y")}, 1)},
        {"duplicate entries", base + HandBundle({Num(10, 1, "x"), Num(10, 1, "y")})},
        {"unknown kind", base + HandBundle({{10, 7, 1, {}, "x", 1}})},
        {"name of digits", base + HandBundle({Named(10, "12", "x")})},
        {"name not UTF-8", base + HandBundle({Named(10, "\xff\xfe", "x")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SetResourceFile(Write(c.file));
        EXPECT_FALSE(LoadResource(ResourceType::RcData, ResourceId::Number(1)));
        EXPECT_EQ(LoadString(0), QString());
        EXPECT_NE(ResourceBundle::SplitFile(c.file).state, BundleSplit::State::Valid);
    }
}

TEST_F(ResourceFileTest, UnreadablePathsReadAsNotFound) {
    for (const QString& path : {dir.path(), dir.filePath("missing"), dir.filePath("missing/exe")}) {
        SCOPED_TRACE(path.toStdString());
        platform::SetResourceFile(path);
        EXPECT_FALSE(LoadResource(ResourceType::RcData, ResourceId::Number(1)));
    }
}

TEST(RunningExecutableTest, TestProgramHasNoBundle) {
    platform::SetResourceFile({});
    EXPECT_FALSE(LoadResource(ResourceType::RcData, ResourceId::Number(64832)));
    EXPECT_EQ(LoadString(0), QString());
}
