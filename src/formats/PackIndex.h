#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// The index of a zstd pack (docs/update-protocol.md): the chunker that cut the file, the file's size and
// SHA-256, and per chunk its raw and compressed length and the SHA-256 of its raw bytes. Chunk i's frame
// starts in the pack at the sum of the compressed lengths before it.
struct PackChunk {
    std::uint32_t rawLength = 0;
    std::uint32_t compressedLength = 0;
    std::array<std::uint8_t, 32> sha256{};
    friend bool operator==(const PackChunk&, const PackChunk&) = default;
};

struct PackIndex {
    static constexpr std::uint16_t kVersion = 1;
    static constexpr std::uint16_t kFastCdc = 1; // the only chunker: FastCDC as codec/FastCdc.h cuts
    std::uint16_t version = kVersion;
    std::uint16_t chunker = kFastCdc;
    std::uint32_t minSize = 0;
    std::uint32_t averageSize = 0;
    std::uint32_t maxSize = 0;
    std::uint64_t fileSize = 0;
    std::array<std::uint8_t, 32> sha256{};
    std::vector<PackChunk> chunks;

    // The pack's size: the sum of the compressed lengths.
    std::uint64_t PackSize() const;
    friend bool operator==(const PackIndex&, const PackIndex&) = default;
};

// The chunker parameters a reader accepts: our release tool cuts 16 KiB to 256 KiB (codec/FastCdc.h).
inline constexpr std::uint32_t kPackChunkFloor = 4 * 1024;
inline constexpr std::uint32_t kPackChunkCeiling = 1024 * 1024;
// The largest index a file of `fileSize` bytes can have: every chunk but the last holds at least the floor.
inline constexpr std::uint64_t LargestPackIndex(std::uint64_t fileSize) {
    return 64 + 40 * (fileSize / kPackChunkFloor + 1);
}

inline constexpr char kPackIndexMagic[4] = {'V', 'N', 'D', 'X'};
inline constexpr int kPackIndexHeaderSize = 64;
inline constexpr int kPackIndexChunkSize = 40;

enum class PackIndexStatus {
    Ok,
    Truncated,      // shorter than its header, or than its chunk count says
    NotAnIndex,     // no "VNDX" at the start
    UnknownVersion, // a version other than 1
    UnknownChunker, // a chunker other than 1, or parameters it cannot run with
    Inconsistent,   // chunk lengths that do not add up to the file size, one outside [1, max], one below min
                    // before the last, or a frame longer than its chunk can compress to
    TrailingBytes,  // bytes after the last chunk
};

// What ParsePackIndex found; `message` says what is wrong, for a log or a refusal.
struct [[nodiscard]] PackIndexParseResult {
    PackIndexStatus status = PackIndexStatus::Ok;
    QString message;
    explicit operator bool() const { return status == PackIndexStatus::Ok; }
};

// Reads an index's bytes into `index` (left alone unless the result is Ok).
PackIndexParseResult ParsePackIndex(const QByteArray& bytes, PackIndex& index);

// The index's bytes, as ParsePackIndex reads them.
QByteArray SerializePackIndex(const PackIndex& index);
