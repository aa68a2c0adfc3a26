#pragma once

#include "formats/file_utils.h"
#include "platform/MappedFile.h"
#include "tools/release/ReleaseOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The zstd side of a release (docs/release-layout.md): packs, indexes and patches in OUTDIR/z, named by
// their content's SHA-256.

// A file's first `size` bytes (fewer when it is shorter), mapped read-only. Throws std::runtime_error naming
// the file when it cannot be.
platform::MappedFile MapFileStart(const QString& path, std::int64_t size);

// Levels by size, so that a release with packs stays within a few times the time of its .bz2 files:
// frames of 64 KiB gain little above 14. A patch is made once and fetched by every player: at best effort
// level 19 for every size (on a large program's library half the bytes of level 12); at fast effort 12
// above 1 MiB.
int PackLevel(std::int64_t size);
int PatchLevel(std::int64_t baseSize, std::int64_t targetSize, PatchEffort effort);

// A content-named file written beside its place under a working name, until CommitObject moves it there.
struct StagedObject {
    ReleaseObject object;
    std::filesystem::path part;
};

struct StagedPack {
    StagedObject pack;
    StagedObject index;
};

// Cuts `content` (whose SHA-256 is given) with the pack chunker and writes its pack and index into
// outDir/z as staged objects, compressing chunks on `threads` threads. Throws std::runtime_error.
StagedPack StagePack(const std::filesystem::path& outDir, std::span<const std::uint8_t> content,
                     const Sha256Bytes& sha256, int threads);

// Writes bytes as a staged object with this extension (".patch"). Throws std::runtime_error.
StagedObject StageObject(const std::filesystem::path& outDir, std::span<const std::uint8_t> bytes,
                         const char* extension);

// Moves a staged object to its name. A file already there with the same size has the same bytes (its name
// is their hash): it stays, and the working file goes.
void CommitObject(const std::filesystem::path& outDir, const StagedObject& staged);
void DiscardObject(const StagedObject& staged);

// Whether the release holds a regular file of the object's name and size.
bool ObjectPresent(const std::filesystem::path& outDir, const ReleaseObject& object);

// An entry's content as the release holds it: decoded from its pack, or else (with `bz2` set) from its
// .bz2, and only when it has the entry's SHA-256. Nothing when it cannot be rebuilt.
std::optional<std::vector<std::uint8_t>> RebuildContent(const std::filesystem::path& outDir,
                                                        const File& entry, bool bz2);

// What is wrong with an entry's pack and index, one line each: the files (inside the release, of the
// sizes and SHA-256 the manifest gives), the index (well formed, naming the entry's size and SHA-256 and
// the pack's size), and every chunk (one frame decoding to its length and SHA-256; together the entry's
// size, MD5 and SHA-256).
QStringList PackProblems(const std::filesystem::path& outDir, const File& entry);

// What is wrong with a patch file: inside the release, of its size and SHA-256; applied to `base` when
// given, it must give the entry's size and SHA-256.
QStringList PatchProblems(const std::filesystem::path& outDir, const File& entry, const PatchRef& patch,
                          const std::optional<std::vector<std::uint8_t>>& base);

// The folder of content-named files in a release.
inline constexpr char kObjectFolder[] = "z";
