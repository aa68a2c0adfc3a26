#pragma once

#include "formats/file_utils.h"
#include "tools/release/Packs.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// Small files' packs, laid end to end in shared content-named objects (docs/release-layout.md), so that a
// launcher fetches many small files with one request instead of two each.

// Files up to this size go into groups: below it a request's round trip costs more than what chunks
// copied from the folder could save.
inline constexpr std::int64_t kLargestGroupMember = 256 * 1024;
// A group closes after about this many bytes of packs, or where a member's path says so (below).
inline constexpr std::int64_t kGroupBytes = 16 * 1024 * 1024;
// A group also closes after a member whose path hashes to 0 modulo this: the cuts follow the paths, so
// a changed or added file renames only its own group, and the others stay in every cache.
inline constexpr std::uint32_t kGroupPathModulus = 256;

// One member: the entry (its pack set) and where its pack's bytes are to be read now.
struct GroupMember {
    File* entry;
    std::filesystem::path packBytes;
};

// Groups the members (in manifest order) and writes each group of two or more as a staged object; sets each
// member's group reference. Runs on `threads` threads. Throws std::runtime_error.
std::vector<StagedObject> StageGroups(const std::filesystem::path& outDir, std::vector<GroupMember> members,
                                      int threads);

// What is wrong with an entry's place in its group: the object (inside the release, of its size and
// SHA-256, each object checked once through `checked`) and the member's bytes (the entry's pack).
QStringList GroupProblems(const std::filesystem::path& outDir, const File& entry,
                          QSet<QString>& checkedObjects);
