#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace platform {
class ResourceBundle;
}

// Ed25519 over the exact bytes of files.xml; files.xml.sig holds the 64-byte signature.
constexpr qsizetype kSignatureSize = 64;

// An Ed25519 public key as its 32 raw bytes.
using PublicKey = QByteArray;

// The raw key of a PEM public key ("openssl pkey -pubout"); nullopt for anything that is no Ed25519 key.
std::optional<PublicKey> ReadPublicKeyPem(const QByteArray& pem);
// The key in the PEM form OpenSSL writes.
QByteArray PublicKeyPem(const PublicKey& key);
// Lower-case hex SHA-256 of the 32 raw key bytes.
QString KeyFingerprint(const PublicKey& key);

// True when the signature is 64 bytes and one of the keys made it over exactly these bytes.
bool VerifyManifestSignature(const QByteArray& manifest, const QByteArray& signature,
                             const std::vector<PublicKey>& keys);

// Signs with a PEM private key ("openssl genpkey -algorithm ed25519"); nullopt when the key is no Ed25519
// private key.
std::optional<QByteArray> SignManifest(const QByteArray& manifest, const QByteArray& privatePem);

// The keys a launcher carries: RCDATA entries named PUBKEY or PUBKEY-<anything>, each one PEM key. Entries
// that hold no Ed25519 key are left out.
constexpr const char* kPublicKeyResource = "PUBKEY";
std::vector<PublicKey> StampedPublicKeys(const platform::ResourceBundle& bundle);
// The same from the running launcher's own bundle.
std::vector<PublicKey> StampedPublicKeys();
// The resource name a key is stamped under: PUBKEY-<first 16 digits of its fingerprint>.
QString PublicKeyResourceName(const PublicKey& key);
