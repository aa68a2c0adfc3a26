/*
 * Converts Ed25519 keys between PEM and raw bytes, and signs and verifies a manifest with them.
 * StampedPublicKeys collects raw keys from the PUBKEY resources through AddKey, giving the kind of
 * list that VerifyManifestSignature tries in turn. OpenSSL objects are held in the smart pointers
 * below, so early returns free them, and OpenSSL failures come back as an empty value or false
 * rather than an exception.
 */
#include "formats/ReleaseSignature.h"

#include "platform/ResourceBundle.h"
#include "platform/Resources.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

constexpr qsizetype kRawKeySize = 32;

// The BIO reads the caller's bytes in place without a copy, so the array must outlive it.
Bio MemoryBio(const QByteArray& bytes) {
    return Bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

// Null for a key of another length or one OpenSSL refuses; callers test for it before use.
Key RawPublicKey(const PublicKey& key) {
    if (key.size() != kRawKeySize)
        return nullptr;
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(key.constData()),
                                           static_cast<size_t>(key.size())));
}

// The dash is part of the test: PUBKEY and PUBKEY-2 match, PUBKEYS does not. Numbered resources
// never match.
bool IsNamedKeyResource(const platform::ResourceId& id) {
    const QString prefix = QString::fromLatin1(kPublicKeyResource);
    return !id.isNumber && (id.name == prefix || id.name.startsWith(prefix + u'-'));
}

// Skips text that holds no Ed25519 key and a key already in the list, so the order is that of
// first appearance.
void AddKey(std::vector<PublicKey>& keys, const QByteArray& pem) {
    if (const auto key = ReadPublicKeyPem(pem);
        key && std::find(keys.begin(), keys.end(), *key) == keys.end())
        keys.push_back(*key);
}

} // namespace

std::optional<PublicKey> ReadPublicKeyPem(const QByteArray& pem) {
    const Bio bio = MemoryBio(pem);
    const Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // PEM_read_bio_PUBKEY accepts other key types such as RSA too, so the type is checked before
    // the raw bytes are taken.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return std::nullopt;
    PublicKey raw(kRawKeySize, Qt::Uninitialized);
    // Goes in as the room in the buffer and comes back as the bytes written.
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != static_cast<size_t>(kRawKeySize))
        return std::nullopt;
    return raw;
}

QByteArray PublicKeyPem(const PublicKey& key) {
    const Key pkey = RawPublicKey(key);
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the result before the BIO is freed
    // on return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

QString KeyFingerprint(const PublicKey& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.constData(), static_cast<size_t>(key.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

bool VerifyManifestSignature(const QByteArray& manifest, const QByteArray& signature,
                             const std::vector<PublicKey>& keys) {
    if (signature.size() != kSignatureSize)
        return false;
    for (const PublicKey& raw : keys) {
        const Key key = RawPublicKey(raw);
        const Context context(EVP_MD_CTX_new());
        // A key that cannot be set up is passed over, so it does not keep a later one from
        // matching. With an empty list the result is false.
        if (!key || !context ||
            EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            continue;
        // Ed25519 takes the whole message in one call and no separate digest, hence the null
        // digest above. Only 1 means a match: 0 and negative results are a mismatch or an error.
        if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                             static_cast<size_t>(signature.size()),
                             reinterpret_cast<const unsigned char*>(manifest.constData()),
                             static_cast<size_t>(manifest.size())) == 1)
            return true;
    }
    return false;
}

std::optional<QByteArray> SignManifest(const QByteArray& manifest, const QByteArray& privatePem) {
    const Bio bio = MemoryBio(privatePem);
    const Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    const Context context(EVP_MD_CTX_new());
    if (!key || !context || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;
    QByteArray signature(kSignatureSize, Qt::Uninitialized);
    size_t length = static_cast<size_t>(signature.size());
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(manifest.constData()),
                       static_cast<size_t>(manifest.size())) != 1 ||
        length != static_cast<size_t>(kSignatureSize))
        return std::nullopt;
    return signature;
}

std::vector<PublicKey> StampedPublicKeys(const platform::ResourceBundle& bundle) {
    std::vector<PublicKey> keys;
    for (const platform::ResourceEntry& entry : bundle.Entries()) {
        if (entry.type == static_cast<std::uint16_t>(platform::ResourceType::RcData) &&
            IsNamedKeyResource(entry.id))
            AddKey(keys, entry.data);
    }
    return keys;
}

std::vector<PublicKey> StampedPublicKeys() {
    std::vector<PublicKey> keys;
    for (const QString& name : platform::ResourceNames(platform::ResourceType::RcData)) {
        const platform::ResourceId id = platform::ResourceId::Name(name);
        if (IsNamedKeyResource(id)) {
            // A resource that yields no data is skipped, like one with no usable key.
            if (const auto pem = platform::LoadResource(platform::ResourceType::RcData, id))
                AddKey(keys, *pem);
        }
    }
    return keys;
}

// The dash keeps the name within what IsNamedKeyResource accepts; a fingerprint starting 0a1b
// gives PUBKEY-0A1B and twelve more digits.
QString PublicKeyResourceName(const PublicKey& key) {
    return QString::fromLatin1(kPublicKeyResource) + u'-' + KeyFingerprint(key).left(16).toUpper();
}
