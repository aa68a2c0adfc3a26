#pragma once

#include "Units/formats/file_utils.h"

#include <QHash>
#include <QString>

#include <optional>

// The release already in an output folder, as its files.xml states it.
struct PreviousRelease {
    bool exists = false;
    std::optional<File> self;
    QHash<QString, File> entries; // by exact manifest path
    double newestTimestamp = 0;
};

// Reads OUTDIR/files.xml; a missing file is an empty release. Throws std::runtime_error when the file
// exists but is not a manifest this tool can extend.
PreviousRelease ReadPreviousRelease(const QString& manifestPath);
