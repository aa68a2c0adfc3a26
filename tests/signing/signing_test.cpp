// Ed25519 signatures checked both ways against openssl, the manifest's SHA-256 and release time read back,
// vendaria-release --sign / --verify and vendaria-kit --public-key on real files.
#include "formats/Manifest.h"
#include "formats/ReleaseManifest.h"
#include "formats/ReleaseSignature.h"
#include "platform/ResourceBundle.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

// A fresh fixture per test: a private temporary folder and two Ed25519 key pairs. "release" is the
// pair that signs, and "other" is a perfectly valid key that has signed nothing, so a refusal
// under it is about the signature and not about a bad key file.
class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest skips the test body after a fatal failure in SetUp, and that includes one raised
        // inside MakeKey. A failed ASSERT there returns only from MakeKey itself, so the second
        // call still runs.
        ASSERT_TRUE(dir.isValid());
        MakeKey(QStringLiteral("release"));
        MakeKey(QStringLiteral("other"));
    }
    // Leaves two PEM files in the temporary folder, name.key with the private key and name.pub
    // with the public one. The tests find them again by these names through Path and Key.
    void MakeKey(const QString& name) {
        ASSERT_EQ(Exec(QStringLiteral("openssl"),
                       {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                        QStringLiteral("-out"), Path(name + QStringLiteral(".key"))})
                      .code,
                  0);
        // The public half is derived from the file just written, so the key generation above has
        // to come first.
        ASSERT_EQ(
            Exec(QStringLiteral("openssl"),
                 {QStringLiteral("pkey"), QStringLiteral("-in"), Path(name + QStringLiteral(".key")),
                  QStringLiteral("-pubout"), QStringLiteral("-out"), Path(name + QStringLiteral(".pub"))})
                .code,
            0);
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // A game folder of two files released and signed into `out`; the release tool's exit code.
    int SignedRelease(const QString& game, const QString& out, qsizetype dataSize) const {
        // -1 means the game files could not be written, which keeps a setup problem apart from the
        // exit codes the tests expect of the tool, 0 and 1.
        if (!WriteAll(game + QStringLiteral("/data/a.dat"), QByteArray(dataSize, 'x')) ||
            !WriteAll(game + QStringLiteral("/b.txt"), QByteArray("bee")))
            return -1;
        return Exec(Bin(QStringLiteral("vendaria-release")),
                    {game, out, QStringLiteral("--sign"), Path(QStringLiteral("release.key"))})
            .code;
    }
    // An unreadable .pub gives a default-made key instead of an error, so such a problem shows up
    // later, as a failed comparison or signature check in the test.
    PublicKey Key(const QString& name) const {
        return ReadPublicKeyPem(ReadAll(Path(name + QStringLiteral(".pub")))).value_or(PublicKey());
    }
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. The result
    // is openssl's exit code, 0 when the signature fits the file.
    int OpensslVerify(const QString& pub, const QString& file, const QString& sig) {
        return Exec(QStringLiteral("openssl"),
                    {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                     QStringLiteral("-inkey"), pub, QStringLiteral("-rawin"), QStringLiteral("-in"), file,
                     QStringLiteral("-sigfile"), sig})
            .code;
    }

    QTemporaryDir dir;
};

TEST_F(Signing, SignaturesAgreeWithOpensslBothWays) {
    // The byte order mark and the final newline belong to the signed bytes. The last hex escape
    // ends at '<' only because that is no hex digit; a digit or a letter from a to f put there
    // would be read as part of it.
    const QByteArray message = "\xEF\xBB\xBF<files released=\"41d9000000000000\">\n</files>\n";
    ASSERT_TRUE(WriteAll(Path(QStringLiteral("m")), message));

    // Ours, checked by openssl.
    const auto ours = SignManifest(message, ReadAll(Path(QStringLiteral("release.key"))));
    ASSERT_TRUE(ours);
    // An Ed25519 signature is 64 raw bytes, with no text encoding or header around it.
    ASSERT_EQ(ours->size(), 64);
    ASSERT_TRUE(WriteAll(Path(QStringLiteral("ours.sig")), *ours));
    EXPECT_EQ(OpensslVerify(Path(QStringLiteral("release.pub")), Path(QStringLiteral("m")),
                            Path(QStringLiteral("ours.sig"))),
              0);

    // Openssl's, accepted by ours; then every way it must fail.
    ASSERT_EQ(Exec(QStringLiteral("openssl"),
                   {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                    Path(QStringLiteral("release.key")), QStringLiteral("-rawin"), QStringLiteral("-in"),
                    Path(QStringLiteral("m")), QStringLiteral("-out"), Path(QStringLiteral("theirs.sig"))})
                  .code,
              0);
    const QByteArray theirs = ReadAll(Path(QStringLiteral("theirs.sig")));
    const std::vector<PublicKey> release{Key(QStringLiteral("release"))};
    // The wrong key comes first, so this list passes only if the check goes on after a key that
    // does not fit.
    const std::vector<PublicKey> both{Key(QStringLiteral("other")), Key(QStringLiteral("release"))};
    const std::vector<PublicKey> other{Key(QStringLiteral("other"))};
    QByteArray changed = message;
    // Byte 20 is the first digit of the release time: three bytes of mark, sixteen of <files
    // released= and one quote take 0 to 19, less one for the count from zero. Flipping the low bit
    // turns '4' into '5', a change that still reads as a proper manifest.
    changed[20] = changed[20] ^ 1;
    QByteArray flipped = theirs;
    flipped[0] = flipped[0] ^ 1;
    EXPECT_TRUE(VerifyManifestSignature(message, theirs, release));
    EXPECT_TRUE(VerifyManifestSignature(message, theirs, both)) << "any stamped key will do";
    EXPECT_FALSE(VerifyManifestSignature(changed, theirs, release));
    EXPECT_FALSE(VerifyManifestSignature(message, flipped, release));
    EXPECT_FALSE(VerifyManifestSignature(message, theirs, other));
    // The length has to be exact: 63 bytes fail, and so do all 64 good bytes with a newline after
    // them, as a text editor might leave.
    EXPECT_FALSE(VerifyManifestSignature(message, theirs.left(63), release));
    EXPECT_FALSE(VerifyManifestSignature(message, theirs + '\n', release));
    EXPECT_FALSE(VerifyManifestSignature(message, theirs, {}));

    // Keys: only Ed25519 public keys are keys; the fingerprint is openssl's raw key hashed.
    EXPECT_FALSE(ReadPublicKeyPem(ReadAll(Path(QStringLiteral("release.key")))));
    // The PEM markers are right and only the body is rubbish, so the reader has to look past the
    // frame.
    EXPECT_FALSE(ReadPublicKeyPem("-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n"));
    const ToolResult der =
        Exec(QStringLiteral("openssl"),
             {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"),
              Path(QStringLiteral("release.pub")), QStringLiteral("-outform"), QStringLiteral("DER")});
    // The DER form of an Ed25519 public key is a short header followed by the 32 raw key bytes, so
    // the last 32 bytes are the key. sha256sum gets no file name and reads them from its input.
    const ToolResult sum = Exec(QStringLiteral("sha256sum"), {}, der.out.right(32));
    // sha256sum prints 64 hex digits and then a name, of which left(64) keeps the digits.
    EXPECT_EQ(KeyFingerprint(release[0]), QString::fromLatin1(sum.out.left(64)));
    EXPECT_EQ(ReadPublicKeyPem(PublicKeyPem(release[0])), release[0]);
}

TEST_F(Signing, ManifestCarriesSha256AndReleaseTime) {
    File entry;
    entry.path = QStringLiteral("data\\a.dat");
    entry.size = 3;
    entry.hasSha256 = true;
    // Every digest byte is AB, so the hex text is "ab" 32 times over. The expected line builds it
    // from 64 letters 'a' by replacing each of the 32 pairs "aa" with "ab".
    entry.sha256.fill(0xAB);
    entry.timestamp = 0x41d0000000000000;
    EXPECT_EQ(ManifestEntryLine(entry),
              "<normal path=\"data\\a.dat\" size=\"3\" hash=\"00000000000000000000000000000000\" sha256=\"" +
                  QByteArray(64, 'a').replace("aa", "ab") + "\" timestamp=\"41d0000000000000\" />");

    // The lowest bit of the time is set on purpose: a value rounded anywhere between writing and
    // reading would not come back equal.
    QByteArray document = ManifestDocument(std::nullopt, {entry}, 0x41d9000000000001);
    // QBuffer works on the array it is pointed to and not on a copy, so document has to outlive
    // the stream.
    QBuffer stream(&document);
    stream.open(QIODevice::ReadOnly);
    ManifestSet set;
    File self;
    std::uint64_t released = 0;
    ASSERT_TRUE(ParseManifest(stream, set, self, &released));
    EXPECT_EQ(released, 0x41d9000000000001u);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.begin()->hasSha256);
    EXPECT_EQ(set.begin()->sha256, entry.sha256);

    // "abc" is far too short for a digest and "zz" is not even hex. Each round damages a new copy
    // of the good document, and the error message must quote the bad value as it stood.
    for (const char* bad : {"abc", "zz", ""}) {
        QByteArray broken = document;
        broken.replace(QByteArray(64, 'a').replace("aa", "ab"), bad);
        QBuffer in(&broken);
        in.open(QIODevice::ReadOnly);
        const ManifestParseResult parsed = ParseManifest(in, set, self);
        EXPECT_EQ(parsed.status, ManifestStatus::InvalidValue) << bad;
        EXPECT_EQ(parsed.message, QStringLiteral("Invalid hash: ") + bad);
    }
}

// One release folder goes through the whole life of a release: signed, verified, damaged, released
// again, refused a wrong key and finally released unsigned. Each stage starts from the files the
// stage before it left, so the order matters.
TEST_F(Signing, ReleaseToolSignsAndVerifies) {
    const QString game = Path(QStringLiteral("game"));
    const QString out = Path(QStringLiteral("out"));
    ASSERT_EQ(SignedRelease(game, out, 200000), 0);
    const QString release = Bin(QStringLiteral("vendaria-release"));

    const QString manifest = out + QStringLiteral("/files.xml");
    const QString signature = out + QStringLiteral("/files.xml.sig");
    EXPECT_EQ(OpensslVerify(Path(QStringLiteral("release.pub")), manifest, signature), 0);
    const QByteArray first = ReadAll(manifest);
    const ToolResult sha = Exec(QStringLiteral("sha256sum"), {game + QStringLiteral("/data/a.dat")});
    EXPECT_TRUE(first.contains("sha256=\"" + sha.out.left(64) + '"')) << first.toStdString();
    const qsizetype at = first.indexOf("released=\"");
    ASSERT_GT(at, 0);
    // released=" is 10 characters long, so the value starts at + 10 and runs for 16 hex digits,
    // the 64 bits of a double.
    const QByteArray firstTime = first.mid(at + 10, 16);

    const QStringList verify{QStringLiteral("--verify"), out, Path(QStringLiteral("release.pub"))};
    EXPECT_EQ(Exec(release, verify).code, 0);
    ToolResult other = Exec(release, {QStringLiteral("--verify"), out, Path(QStringLiteral("other.pub"))});
    EXPECT_EQ(other.code, 1);
    EXPECT_TRUE(other.err.contains("files.xml.sig: does not sign files.xml")) << other.err.toStdString();

    // A .bz2 of other content is named, and so is one that is no bzip2 at all.
    QFile::remove(out + QStringLiteral("/b.txt.bz2"));
    // "bea" is as long as the released "bee", so a comparison of sizes could not tell them apart;
    // only the hashes can.
    Exec(QStringLiteral("sh"),
         {QStringLiteral("-c"),
          QStringLiteral("printf bea | bzip2 > '%1'").arg(out + QStringLiteral("/b.txt.bz2"))});
    ASSERT_TRUE(WriteAll(out + QStringLiteral("/data/a.dat.bz2"), "plain"));
    // Both damaged files must be named in a single run, so the tool may not stop at the first one.
    const ToolResult broken = Exec(release, verify);
    EXPECT_EQ(broken.code, 1);
    EXPECT_TRUE(broken.err.contains("b.txt.bz2: MD5 differs, SHA-256 differs")) << broken.err.toStdString();
    EXPECT_TRUE(broken.err.contains("a.dat.bz2: not a bzip2 stream")) << broken.err.toStdString();

    // Again, with the damaged files gone: they are written anew, and the release time only goes up. A key
    // that is no private key changes nothing.
    QFile::remove(out + QStringLiteral("/b.txt.bz2"));
    QFile::remove(out + QStringLiteral("/data/a.dat.bz2"));
    ASSERT_EQ(Exec(release, {game, out, QStringLiteral("--sign"), Path(QStringLiteral("release.key"))}).code,
              0);
    const QByteArray second = ReadAll(manifest);
    const QByteArray secondTime = second.mid(second.indexOf("released=\"") + 10, 16);
    // The hex digits are turned back into the bits of a double and compared as numbers.
    // 41d9000000000000, for example, is 1.5625 times 2 to the 30th, or 1677721600. The two
    // releases may follow each other closely, yet the later time has to be strictly greater.
    EXPECT_GT(std::bit_cast<double>(secondTime.toULongLong(nullptr, 16)),
              std::bit_cast<double>(firstTime.toULongLong(nullptr, 16)));
    EXPECT_EQ(Exec(release, verify).code, 0);
    EXPECT_EQ(Exec(release, {game, out, QStringLiteral("--sign"), Path(QStringLiteral("release.pub"))}).code,
              1);
    // The refused run is compared byte for byte, so even a manifest rewritten with only a newer
    // time would fail here.
    EXPECT_EQ(ReadAll(manifest), second);

    // Unsigned over signed: no stale signature stays behind.
    ASSERT_EQ(Exec(release, {game, out}).code, 0);
    EXPECT_FALSE(QFileInfo::exists(signature));
    EXPECT_FALSE(ReadAll(manifest).contains("released="));
}

// A .bz2 that is a link out of the release (itself, or a folder above it) is no part of it: named, refused.
TEST_F(Signing, VerifyRefusesLinksOutOfTheRelease) {
    const QString game = Path(QStringLiteral("game"));
    const QString out = Path(QStringLiteral("out"));
    ASSERT_EQ(SignedRelease(game, out, 5000), 0);
    const QString release = Bin(QStringLiteral("vendaria-release"));
    const QStringList verify{QStringLiteral("--verify"), out, Path(QStringLiteral("release.pub"))};
    // The untouched release passes first, so the refusal further down can only come from the
    // links.
    ASSERT_EQ(Exec(release, verify).code, 0);

    // The very same bytes, moved out and linked back in.
    const QString outside = Path(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::rename(out + QStringLiteral("/b.txt.bz2"), outside + QStringLiteral("/b.txt.bz2")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/b.txt.bz2"), out + QStringLiteral("/b.txt.bz2")));
    // Here the folder is the link and a.dat.bz2 below it stays an ordinary file, so looking at the
    // file alone would not reveal that it lies outside.
    ASSERT_TRUE(QFile::rename(out + QStringLiteral("/data"), outside + QStringLiteral("/data")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/data"), out + QStringLiteral("/data")));
    const ToolResult linked = Exec(release, verify);
    EXPECT_EQ(linked.code, 1);
    const QString err = QString::fromUtf8(linked.err);
    // The message gives the resolved target, so the expected path is made canonical too; the
    // temporary folder may itself be reached through a link.
    EXPECT_TRUE(err.contains(QStringLiteral("b.txt.bz2: a link to %1/b.txt.bz2, outside the release")
                                 .arg(QFileInfo(outside).canonicalFilePath())))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("data/a.dat.bz2: a link to "))) << err.toStdString();
    EXPECT_FALSE(linked.out.contains("verified"));
}

TEST_F(Signing, KitStampsAndShowsKeys) {
    // Stamping changes the executable, so the test works on a copy and leaves the built launcher
    // as it was for other tests.
    const QString launcher = Path(QStringLiteral("launcher"));
    ASSERT_TRUE(QFile::copy(Bin(QStringLiteral("vendaria-launcher")), launcher));
    const QString kit = Bin(QStringLiteral("vendaria-kit"));
    const QStringList settings{QStringLiteral("settings"), launcher, QStringLiteral("--address"),
                               QStringLiteral("http://127.0.0.1/")};
    // The option may be repeated, and each use adds one key to the same stamp.
    ASSERT_EQ(
        Exec(kit, settings + QStringList{QStringLiteral("--public-key"), Path(QStringLiteral("release.pub")),
                                         QStringLiteral("--public-key"), Path(QStringLiteral("other.pub"))})
            .code,
        0);
    const QByteArray shown = Exec(kit, {QStringLiteral("show"), launcher}).out;
    for (const char* name : {"release", "other"})
        EXPECT_TRUE(
            shown.contains("public-key=" + KeyFingerprint(Key(QString::fromLatin1(name))).toLatin1() + '\n'))
            << shown.toStdString();
    const auto bundle = platform::ResourceBundle::ReadFromFile(launcher);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(StampedPublicKeys(*bundle).size(), 2u);

    // Settings alone keep the keys; keys given replace them; a private key is no key.
    ASSERT_EQ(Exec(kit, settings).code, 0);
    EXPECT_EQ(StampedPublicKeys(*platform::ResourceBundle::ReadFromFile(launcher)).size(), 2u);
    ASSERT_EQ(
        Exec(kit, settings + QStringList{QStringLiteral("--public-key"), Path(QStringLiteral("other.pub"))})
            .code,
        0);
    // Comparing the whole list, not just looking for the key, shows that "release" is gone and
    // that "other" is there once.
    EXPECT_EQ(StampedPublicKeys(*platform::ResourceBundle::ReadFromFile(launcher)),
              std::vector<PublicKey>{Key(QStringLiteral("other"))});
    const QByteArray before = ReadAll(launcher);
    const ToolResult refused = Exec(
        kit, settings + QStringList{QStringLiteral("--public-key"), Path(QStringLiteral("release.key"))});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("not an Ed25519 public key")) << refused.err.toStdString();
    // The settings in this command were valid, but one bad key refuses all of it: the launcher
    // must not be left half stamped.
    EXPECT_EQ(ReadAll(launcher), before);
}

} // namespace
