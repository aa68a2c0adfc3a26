#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

struct CompressResult {
    Md5Digest md5{};
    Sha256Digest sha256{};
    std::int64_t size = 0; // bytes read from the source
};

// Compresses the first `limit` bytes of a file (fewer when it is shorter) into one bzip2 stream of block
// size 9 while computing their MD5 and SHA-256 in the same pass: a file that grows meanwhile is read once,
// up to the size it had when it was listed. Nothing is held in memory beyond two buffers. Every byte read
// is added to `progress` as it goes. Throws std::runtime_error naming the file on an I/O error; the target
// may then be partly written.
CompressResult CompressFile(const QString& source, const QString& target, std::int64_t limit,
                            std::atomic<std::int64_t>& progress);

// MD5, SHA-256 and size of the first `limit` bytes of a file, read in blocks; throws std::runtime_error on
// an I/O error.
CompressResult HashSourceFile(const QString& source, std::int64_t limit, std::atomic<std::int64_t>& progress);

// Decodes a release's .bz2: exactly one bzip2 stream and nothing after it. The digests and size of what
// it decodes to; std::runtime_error naming the file when it cannot be read or is no such stream.
CompressResult DecodeFile(const QString& compressed);
