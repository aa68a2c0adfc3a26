#pragma once

#include "formats/file_utils.h"

#include <QByteArray>

#include <optional>
#include <vector>

// One entry in the launcher's canonical layout, without the line end:
// <normal path="a\b.dat" size="5" hash="..." sha256="..." timestamp="..." /> ("critical" for critical
// entries, once="once" before the end for once entries, then executable="executable" for files that must
// be runnable, then the pack and index attributes when it has them). A timestamp of 0 and a missing
// SHA-256 are left out. An entry with patches ends its first line with ">" instead of " />": its patch
// lines and the closing tag follow in ManifestDocument.
QByteArray ManifestEntryLine(const File& entry);
// <self path="..." size="..." hash="..." sha256="..." /> (pack and patches as for an entry)
QByteArray ManifestSelfLine(const File& self);
// <patch base="..." basesize="..." path="z/....patch" size="..." sha256="..." />
QByteArray ManifestPatchLine(const PatchRef& patch);

// The whole files.xml: UTF-8 with its byte-order mark, the self entry first when there is one, then the
// entries in the given order. A release time (a timestamp's bit pattern, not 0) goes on the root as
// `released`.
QByteArray ManifestDocument(const std::optional<File>& self, const std::vector<File>& entries,
                            std::uint64_t released = 0);

// A timestamp's bit pattern as the manifest writes it: 16 lower-case hexadecimal digits.
QByteArray TimestampText(std::uint64_t bits);

// The launcher cuts every manifest line at 4095 UTF-8 bytes; a longer entry could not be read.
constexpr qsizetype kLongestManifestLine = 4094;
