/*
 * Digests a local file through platform::DigestOfFile, where the length of the caller's array
 * picks the algorithm: 16 bytes for MD5, 32 for SHA-256. FileMatchesEntry hashes the same way,
 * then compares with the digest stored in the entry.
 */
#include "engine/HashFile.h"

#include "platform/Digest.h"

using platform::Digest;

bool HashFile(const QString& path, std::array<std::uint8_t, 16>& result, int* openError) {
    return platform::DigestOfFile(path, Digest::Kind::Md5, result.data(), openError);
}

bool HashFile(const QString& path, std::array<std::uint8_t, 32>& result, int* openError) {
    return platform::DigestOfFile(path, Digest::Kind::Sha256, result.data(), openError);
}

bool FileMatchesEntry(const QString& path, const File& entry, int* openError) {
    // A game file is what lies at its path: a link there is not followed.
    if (entry.hasSha256) {
        std::array<std::uint8_t, 32> digest{};
        // The comparison runs only after hashing succeeded, so a file that cannot be hashed is a
        // mismatch.
        return platform::DigestOfFile(path, Digest::Kind::Sha256, digest.data(), openError, false) &&
               digest == entry.sha256;
    }
    std::array<std::uint8_t, 16> digest{};
    return platform::DigestOfFile(path, Digest::Kind::Md5, digest.data(), openError, false) &&
           digest == entry.hash;
}
