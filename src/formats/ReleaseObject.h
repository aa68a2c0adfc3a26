#pragma once

#include <QString>

#include <array>
#include <cstdint>

using Sha256Bytes = std::array<std::uint8_t, 32>;

// A file of the release named by its content (docs/release-layout.md): "z/<sha256 hex>.zst|.idx|.patch".
struct ReleaseObject {
    QString path; // relative to the release, '/' separated
    std::int64_t size = 0;
    Sha256Bytes sha256{};
    friend bool operator==(const ReleaseObject&, const ReleaseObject&) = default;
};

// "z/<sha256 hex, lower case><extension>": where the release keeps a file of this content.
QString ReleaseObjectPath(const Sha256Bytes& sha256, const char* extension);

// A patch that turns the content with this SHA-256 and size into the entry's content.
struct PatchRef {
    Sha256Bytes baseSha256{};
    std::int64_t baseSize = 0;
    ReleaseObject patch;
    friend bool operator==(const PatchRef&, const PatchRef&) = default;
};

// Where an entry's pack lies inside a shared object of small files' packs: its bytes are the object's
// [offset, offset + pack size), so many small files come with one request.
struct GroupRef {
    ReleaseObject object;
    std::int64_t offset = 0;
    friend bool operator==(const GroupRef&, const GroupRef&) = default;
};

// A launcher holds a patch and its base in memory while it applies one: larger ones are of no use to it
// (such a file comes by its chunks), so the release tool makes none.
inline constexpr std::int64_t kLargestPatch = 64 * 1024 * 1024;
inline constexpr std::int64_t kLargestPatchBase = 192 * 1024 * 1024;
