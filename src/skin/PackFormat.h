#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// One directory record of an image pack: 12 bytes, little-endian, stored after the images.
struct TEntry {
    std::int32_t Id = 0;
    std::uint32_t Aux = 0;
    std::uint32_t Offset = 0;
    friend bool operator==(const TEntry&, const TEntry&) = default;
};

namespace skin {

inline constexpr int kPackDigestSize = 20;
inline constexpr int kPackEntrySize = 12;

enum class PackError {
    None,
    TooShort,         // shorter than the digest plus one record
    DigestMismatch,   // damaged or altered
    NoFirstRecord,    // the backward walk reached the payload's start without an Offset 0 record
    OffsetOutOfRange, // a record points past the image data
    NoResource        // the resource holding the pack is not there
};

const char* PackErrorText(PackError error);

// Undoes the scrambling, proves the digest and reads the directory in reading order (last stored record
// first). On failure payload and directory are left empty.
PackError ParsePack(const QByteArray& resource, QByteArray& payload, std::vector<TEntry>& directory);

// Where the image data ends: the start of the stored directory. Needs a parsed directory.
qsizetype ImageDataEnd(const QByteArray& payload, const std::vector<TEntry>& directory);

struct PackImage {
    std::int32_t id = 0;
    std::uint32_t aux = 0;
    QByteArray png; // one complete PNG file
};

// The writer: images laid in the given order, the first at offset 0, records in the same order.
QByteArray BuildPack(const std::vector<PackImage>& images);

} // namespace skin
