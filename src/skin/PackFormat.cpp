/*
 * Reads and writes the image pack: images, then the directory records, then a SHA-1 digest. The
 * digest of the plain bytes doubles as the XOR key, so BuildPack hashes before scrambling, while
 * ParsePack unscrambles first and then compares hashes. No record count is stored; ParsePack finds
 * the directory by walking back from its end.
 */
#include "skin/PackFormat.h"

#include "platform/Assert.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace skin {
namespace {

using Digest = std::array<unsigned char, kPackDigestSize>;

Digest Sha1(const char* data, qsizetype size) {
    Digest digest{};
    unsigned int length = 0;
    VASSERT(EVP_Digest(data, static_cast<size_t>(size), digest.data(), &length, EVP_sha1(), nullptr) == 1);
    VASSERT(length == digest.size());
    return digest;
}

// XOR is its own inverse, so the same call scrambles and restores; the 20-byte key repeats along
// the payload.
void Scramble(QByteArray& payload, const unsigned char* key) {
    char* bytes = payload.data();
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ key[i % kPackDigestSize]);
}

std::uint32_t ReadU32(const char* p) {
    // Unsigned bytes keep values of 0x80 and above from sign-extending into the higher bits. Bytes
    // 2C 01 00 00 give 0x2C + 0x100 = 300.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

void AppendU32(QByteArray& out, std::uint32_t v) {
    const char bytes[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    out.append(bytes, 4);
}

TEntry ReadEntry(const QByteArray& payload, qsizetype at) {
    const char* p = payload.constData() + at;
    return {static_cast<std::int32_t>(ReadU32(p)), ReadU32(p + 4), ReadU32(p + 8)};
}

} // namespace

const char* PackErrorText(PackError error) {
    switch (error) {
    case PackError::None:
        return "no error";
    case PackError::TooShort:
        return "too short for a digest and one record";
    case PackError::DigestMismatch:
        return "digest mismatch: damaged or altered";
    case PackError::NoFirstRecord:
        return "directory has no record at offset 0";
    case PackError::OffsetOutOfRange:
        return "a record points past the image data";
    case PackError::NoResource:
        return "no such resource";
    }
    return "unknown error";
}

PackError ParsePack(const QByteArray& resource, QByteArray& payload, std::vector<TEntry>& directory) {
    payload.clear();
    directory.clear();
    // Guarantees that the first record read below starts at 0 or later.
    if (resource.size() < kPackDigestSize + kPackEntrySize)
        return PackError::TooShort;

    const qsizetype length = resource.size() - kPackDigestSize;
    Digest key{};
    std::memcpy(key.data(), resource.constData() + length, key.size());
    QByteArray plain = resource.left(length);
    Scramble(plain, key.data());
    if (Sha1(plain.constData(), plain.size()) != key)
        return PackError::DigestMismatch;

    // The walk stops at the first Offset 0 record; it never steps before the payload's start.
    std::vector<TEntry> records;
    // For images of 100 and 50 bytes the payload is 150 + 2 * 12 = 174 bytes: the walk reads
    // offset 100 at 162, then offset 0 at 150, and stops.
    qsizetype at = length - kPackEntrySize;
    records.push_back(ReadEntry(plain, at));
    while (records.back().Offset != 0) {
        // Fewer than 12 bytes before this record cannot hold another one.
        if (at < kPackEntrySize)
            return PackError::NoFirstRecord;
        at -= kPackEntrySize;
        records.push_back(ReadEntry(plain, at));
    }
    for (const TEntry& entry : records) {
        // Here at is the directory's start, so an offset equal to it already lies outside the
        // images. With no image data at is 0, and even the offset 0 record is refused.
        if (entry.Offset >= static_cast<std::uint64_t>(at))
            return PackError::OffsetOutOfRange;
    }
    // The outputs are filled only after every check has passed.
    payload = std::move(plain);
    directory = std::move(records);
    return PackError::None;
}

qsizetype ImageDataEnd(const QByteArray& payload, const std::vector<TEntry>& directory) {
    return payload.size() - static_cast<qsizetype>(directory.size()) * kPackEntrySize;
}

QByteArray BuildPack(const std::vector<PackImage>& images) {
    QByteArray payload;
    std::vector<std::uint32_t> offsets;
    for (const PackImage& image : images) {
        // The first image must not be empty: the second would then get offset 0 as well, and
        // ParsePack's backward walk would end there, before reaching the first record.
        offsets.push_back(static_cast<std::uint32_t>(payload.size()));
        payload.append(image.png);
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        AppendU32(payload, static_cast<std::uint32_t>(images[i].id));
        AppendU32(payload, images[i].aux);
        AppendU32(payload, offsets[i]);
    }
    const Digest digest = Sha1(payload.constData(), payload.size());
    Scramble(payload, digest.data());
    payload.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return payload;
}

} // namespace skin
