#pragma once

#include "formats/file_utils.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

// The release already in an output folder, as its files.xml states it.
struct PreviousRelease {
    bool exists = false;
    std::optional<File> self;
    QHash<QString, File> entries; // by exact manifest path
    double newestTimestamp = 0;
    std::uint64_t released = 0; // the root's release time, 0 when unsigned
};

// Reads OUTDIR/files.xml; a missing file is an empty release. Throws std::runtime_error when the file
// exists but is not a manifest this tool can extend.
PreviousRelease ReadPreviousRelease(const QString& manifestPath);
