#pragma once

#include <QByteArray>
#include <QCollatorSortKey>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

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

// One manifest entry.
struct File {
    bool critical = false;
    bool once = false;
    QString path;                        // relative, '\' separated
    std::array<std::uint8_t, 16> hash{}; // MD5 of the content
    std::int64_t size = 0;               // bytes of the content
    std::uint64_t timestamp = 0;         // bit pattern of a double
    // SHA-256 of the content, when the manifest gives one: then it, not the MD5, decides.
    std::array<std::uint8_t, 32> sha256{};
    bool hasSha256 = false;
    bool executable = false; // gets its run bit once written and checked
    // The zstd pack and its index, when the release has them; launchers without a pack path ignore them.
    std::optional<ReleaseObject> pack;
    std::optional<ReleaseObject> index;
    std::vector<PatchRef> patches; // from earlier releases' contents, smaller than the pack
    std::optional<GroupRef> group; // a small file's pack inside a shared object, beside its own pack

    File() = default;
    // The hash text is read as its first 32 hexadecimal digits; when they are not all there, an exception
    // "Invalid hash: " + text.
    File(bool critical, bool once, const QString& path, const QString& hash, std::int64_t size,
         std::uint64_t timestamp);
};

// The value of a hexadecimal digit, either case; -1 for any other character.
int HexDigitValue(char c);

// The strict setter: exactly 32 hexadecimal digits, else an exception "Invalid hash: " + text.
void SetHash(File& file, const QString& hash);

// Exactly 64 hexadecimal digits, else an exception "Invalid hash: " + text.
void SetSha256(File& file, const QString& hash);

// Case-insensitive, locale-aware order of paths.
bool FilePathLess(const File& a, const File& b);

// The key FilePathLess orders by, for sorting many paths with one collation each.
QCollatorSortKey FilePathKey(const QString& path);

struct FilePathLessOrder {
    bool operator()(const File& a, const File& b) const { return FilePathLess(a, b); }
};
using ManifestSet = std::set<File, FilePathLessOrder>;

// Bounded conversions: at most 4095 bytes and 8191 code units; a longer result is cut to whole
// characters and the "Too long" text is added to `warnings`, for the caller to show as a warning box
// captioned kTooLongCaption.
QByteArray ToUtf8(const QString& text, QStringList& warnings);
QString FromUtf8(const QByteArray& bytes, QStringList& warnings);

inline const QString kTooLongCaption = QStringLiteral("Warning");

// Timestamps are compared as doubles.
double TimestampValue(std::uint64_t bits);
