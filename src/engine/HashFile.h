#pragma once

#include "formats/file_utils.h"

#include <QString>

#include <array>
#include <cstdint>

// MD5 of a local file. On an open failure shows a box (the path as text, the system error code as
// caption) and returns false; a read error ends the data early, so the digest will not match.
bool HashFile(const QString& path, std::array<std::uint8_t, 16>& result);
// The same with SHA-256.
bool HashFile(const QString& path, std::array<std::uint8_t, 32>& result);

// Whether the local file holds the entry's content: by SHA-256 when the entry has one, else by MD5. A
// link at the path is not followed and does not match.
bool FileMatchesEntry(const QString& path, const File& entry);
