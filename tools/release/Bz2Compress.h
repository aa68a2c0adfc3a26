#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

using Md5Digest = std::array<std::uint8_t, 16>;

struct CompressResult {
    Md5Digest md5{};
    std::int64_t size = 0; // bytes read from the source
};

// Compresses the first `limit` bytes of a file (fewer when it is shorter) into one bzip2 stream of block
// size 9 while computing their MD5: a file that grows meanwhile is read once, up to the size it had when
// it was listed. Nothing is held in memory beyond two buffers. Every byte read is added to `progress` as
// it goes. Throws std::runtime_error naming the file on an I/O error; the target may then be partly
// written.
CompressResult CompressFile(const QString& source, const QString& target, std::int64_t limit,
                            std::atomic<std::int64_t>& progress);

// MD5 and size of the first `limit` bytes of a file, read in blocks; throws std::runtime_error on an I/O
// error.
CompressResult HashSourceFile(const QString& source, std::int64_t limit, std::atomic<std::int64_t>& progress);
