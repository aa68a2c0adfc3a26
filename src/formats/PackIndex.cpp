/*
 * Writes and reads the binary index of a pack: a fixed header followed by one fixed-size record
 * per chunk, with the numbers in little-endian order. Both directions spell out the same layout by
 * hand, so a field changed in SerializePackIndex must change in ParsePackIndex too. The parser
 * checks the header first, then the record count against the bytes present, then each record, and
 * last the sum of the raw lengths.
 */
#include "formats/PackIndex.h"

#include <QtEndian>

#include <zstd.h>

#include <bit>
#include <cstring>

namespace {

// Callers name T explicitly, since its size decides how many bytes are written; a deduced type
// could shift every field after it.
template <typename T> void Put(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T> T Get(const char* at) {
    return qFromLittleEndian<T>(at);
}

PackIndexParseResult Failed(PackIndexStatus status, const QString& message) {
    return {status, message};
}

} // namespace

std::uint64_t PackIndex::PackSize() const {
    std::uint64_t size = 0;
    // Summed in 64 bits, because the 32-bit lengths of many chunks can add up to more than 32 bits
    // hold.
    for (const PackChunk& chunk : chunks)
        size += chunk.compressedLength;
    return size;
}

QByteArray SerializePackIndex(const PackIndex& index) {
    QByteArray out;
    // Exactly the final size, 64 bytes plus 40 per chunk: two chunks make 144.
    out.reserve(kPackIndexHeaderSize + qsizetype(index.chunks.size()) * kPackIndexChunkSize);
    out.append(kPackIndexMagic, 4);
    Put<std::uint16_t>(out, index.version);
    Put<std::uint16_t>(out, index.chunker);
    Put<std::uint32_t>(out, index.minSize);
    Put<std::uint32_t>(out, index.averageSize);
    Put<std::uint32_t>(out, index.maxSize);
    Put<std::uint64_t>(out, index.fileSize);
    out.append(reinterpret_cast<const char*>(index.sha256.data()), qsizetype(index.sha256.size()));
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(index.chunks.size()));
    for (const PackChunk& chunk : index.chunks) {
        Put<std::uint32_t>(out, chunk.rawLength);
        Put<std::uint32_t>(out, chunk.compressedLength);
        out.append(reinterpret_cast<const char*>(chunk.sha256.data()), qsizetype(chunk.sha256.size()));
    }
    return out;
}

PackIndexParseResult ParsePackIndex(const QByteArray& bytes, PackIndex& index) {
    // Every fixed offset read below lies under 64, so this one check covers the whole header.
    if (bytes.size() < kPackIndexHeaderSize)
        return Failed(PackIndexStatus::Truncated,
                      QStringLiteral("%1 bytes, shorter than an index header").arg(bytes.size()));
    const char* p = bytes.constData();
    if (std::memcmp(p, kPackIndexMagic, 4) != 0)
        return Failed(PackIndexStatus::NotAnIndex, QStringLiteral("not a pack index (no VNDX)"));
    PackIndex read;
    read.version = Get<std::uint16_t>(p + 4);
    read.chunker = Get<std::uint16_t>(p + 6);
    read.minSize = Get<std::uint32_t>(p + 8);
    read.averageSize = Get<std::uint32_t>(p + 12);
    read.maxSize = Get<std::uint32_t>(p + 16);
    read.fileSize = Get<std::uint64_t>(p + 20);
    std::memcpy(read.sha256.data(), p + 28, 32);
    // The count is the header's last field: 4 bytes of magic, two 2-byte fields, three 4-byte
    // sizes, the 8-byte file size and the 32-byte hash come to 60.
    const std::uint32_t count = Get<std::uint32_t>(p + 60);
    if (read.version != PackIndex::kVersion)
        return Failed(PackIndexStatus::UnknownVersion, QStringLiteral("index version %1").arg(read.version));
    if (read.chunker != PackIndex::kFastCdc)
        return Failed(PackIndexStatus::UnknownChunker, QStringLiteral("chunker %1").arg(read.chunker));
    // What the chunker accepts (codec/FastCdc.h), within what a release tool of ours cuts: a chunk is held
    // whole while it is decoded, so its size bounds a reader's memory.
    if (read.minSize < kPackChunkFloor || read.minSize > read.averageSize ||
        read.averageSize > read.maxSize || read.maxSize > kPackChunkCeiling ||
        !std::has_single_bit(read.averageSize))
        return Failed(PackIndexStatus::UnknownChunker, QStringLiteral("chunker parameters %1/%2/%3")
                                                           .arg(read.minSize)
                                                           .arg(read.averageSize)
                                                           .arg(read.maxSize));
    // Whole records that fit behind the header. For 150 bytes that is 86 / 40 = 2 with 6 left
    // over: a count of 3 is Truncated, while 2 or less is TrailingBytes.
    const qint64 room = (bytes.size() - kPackIndexHeaderSize) / kPackIndexChunkSize;
    if (qint64(count) > room)
        return Failed(PackIndexStatus::Truncated,
                      QStringLiteral("%1 chunks, room for %2").arg(count).arg(room));
    if (qint64(count) < room || (bytes.size() - kPackIndexHeaderSize) % kPackIndexChunkSize != 0)
        return Failed(PackIndexStatus::TrailingBytes, QStringLiteral("bytes after chunk %1").arg(count));
    // Only now is the count known to match the bytes present, so a false count cannot cause a huge
    // allocation. A count of 0 is accepted when the file size is 0 as well.
    read.chunks.resize(count);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* c = p + kPackIndexHeaderSize + qsizetype(i) * kPackIndexChunkSize;
        PackChunk& chunk = read.chunks[i];
        chunk.rawLength = Get<std::uint32_t>(c);
        chunk.compressedLength = Get<std::uint32_t>(c + 4);
        std::memcpy(chunk.sha256.data(), c + 8, 32);
        // The upper bound is the index's own maxSize, already held to kPackChunkCeiling above, so
        // a reader can size its buffer by it.
        if (chunk.rawLength < 1 || chunk.rawLength > read.maxSize)
            return Failed(PackIndexStatus::Inconsistent,
                          QStringLiteral("chunk %1 holds %2 bytes, outside [1, %3]")
                              .arg(i)
                              .arg(chunk.rawLength)
                              .arg(read.maxSize));
        // The last chunk is whatever remains of the file and may be shorter than the minimum.
        if (chunk.rawLength < read.minSize && i + 1 < count)
            return Failed(PackIndexStatus::Inconsistent,
                          QStringLiteral("chunk %1 holds %2 bytes, below the minimum %3 before the last")
                              .arg(i)
                              .arg(chunk.rawLength)
                              .arg(read.minSize));
        if (chunk.compressedLength == 0)
            return Failed(PackIndexStatus::Inconsistent, QStringLiteral("chunk %1 has no frame").arg(i));
        // No compressor makes more of a chunk than this: a larger frame is not one of its chunk.
        if (chunk.compressedLength > ZSTD_COMPRESSBOUND(std::uint64_t(chunk.rawLength)))
            return Failed(PackIndexStatus::Inconsistent,
                          QStringLiteral("chunk %1's frame of %2 bytes is more than %3 raw bytes compress to")
                              .arg(i)
                              .arg(chunk.compressedLength)
                              .arg(chunk.rawLength));
        // Cannot overflow: fewer than 2^32 chunks of at most 2^20 bytes stay below 2^52.
        total += chunk.rawLength;
    }
    if (total != read.fileSize)
        return Failed(PackIndexStatus::Inconsistent,
                      QStringLiteral("the chunks hold %1 bytes, the file %2").arg(total).arg(read.fileSize));
    // Everything was read into a local, so each failure above leaves the caller's index as it was.
    index = std::move(read);
    return {};
}
