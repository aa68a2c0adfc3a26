#pragma once

#include <QString>

#include <cstdint>

// data.dat: the newest fetched manifest timestamp (8 bytes, the bit pattern of a double, little-endian),
// kept in the launcher's folder plus the folder part of the client path.
QString StateFilePath(const QString& clientPath);
// The same below another folder (ending with '/').
QString StateFilePath(const QString& folder, const QString& clientPath);

// 0 when there is no data.dat; a shorter file fills the low bytes, bytes after the eighth are ignored.
// Throws platform::Exception when something of that name exists but cannot be read (a folder, say).
std::uint64_t ReadStateFile(const QString& clientPath);
std::uint64_t ReadStateFileAt(const QString& path);

// Writes the value to a working file beside data.dat, syncs it and renames it over data.dat, then syncs
// the folder. Throws platform::Exception on failure, data.dat then as it was.
void WriteStateFile(const QString& clientPath, std::uint64_t value);
void WriteStateFileAt(const QString& path, std::uint64_t value);
