#pragma once

#include "formats/ReleaseObject.h"

#include <QByteArray>
#include <QCollatorSortKey>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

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
