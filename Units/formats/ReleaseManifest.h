#pragma once

#include "Units/formats/file_utils.h"

#include <QByteArray>

#include <optional>
#include <vector>

// One entry in the launcher's canonical layout, without the line end:
// <normal path="a\b.dat" size="5" hash="..." timestamp="..." /> ("critical" for critical entries,
// once="once" before the end for once entries, then executable="executable" for files that must be
// runnable). A timestamp of 0 is left out.
QByteArray ManifestEntryLine(const File& entry);
// <self path="..." size="..." hash="..." />
QByteArray ManifestSelfLine(const File& self);

// The whole files.xml: UTF-8 with its byte-order mark, the self entry first when there is one, then the
// entries in the given order.
QByteArray ManifestDocument(const std::optional<File>& self, const std::vector<File>& entries);

// The launcher cuts every manifest line at 4095 UTF-8 bytes; a longer entry could not be read.
constexpr qsizetype kLongestManifestLine = 4094;
