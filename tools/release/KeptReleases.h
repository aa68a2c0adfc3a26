#pragma once

#include "tools/release/PreviousRelease.h"

#include <QByteArray>

#include <filesystem>
#include <vector>

// Earlier releases, as OUTDIR keeps them: a copy of each release's files.xml in releases/NNNNNNNN.xml
// (numbered in order, never served). Patches are made against their contents; pruning keeps what the
// newest of them name.

// Up to `count` earlier releases, newest first: `current` (the files.xml this run replaces, when there
// is one), then the kept copies other than it. A kept copy that cannot be read is passed over.
std::vector<PreviousRelease> EarlierReleases(const std::filesystem::path& outDir,
                                             const PreviousRelease& current, int count);

// Keeps the manifest just put in place as the newest release, unless the newest copy has its bytes.
// Throws std::runtime_error when it cannot be written.
void KeepManifest(const std::filesystem::path& outDir, const QByteArray& manifest);

// Removes the kept copies older than the newest `count` and every pack, index and patch in z/ that
// neither they nor files.xml name. Returns how many files went.
int PruneRelease(const std::filesystem::path& outDir, int count);
