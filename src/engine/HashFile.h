#pragma once

#include "formats/file_utils.h"

#include <QString>

#include <array>
#include <cstdint>

// MD5 of a local file. False when it cannot be hashed; openError, when given, receives the system error
// code of a file that cannot be opened (0 otherwise), which the caller tells the player. A read error ends
// the data early, so the digest will not match.
bool HashFile(const QString& path, std::array<std::uint8_t, 16>& result, int* openError = nullptr);
// The same with SHA-256.
bool HashFile(const QString& path, std::array<std::uint8_t, 32>& result, int* openError = nullptr);

// Whether the local file holds the entry's content: by SHA-256 when the entry has one, else by MD5. A
// link at the path is not followed and does not match. openError as for HashFile.
bool FileMatchesEntry(const QString& path, const File& entry, int* openError = nullptr);
