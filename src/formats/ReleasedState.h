#pragma once

#include <QString>

#include <cstdint>

// released.dat, beside data.dat: the highest release time (`released` of a verified files.xml) this game
// folder has accepted, as 16 hexadecimal digits and a line feed. A launcher with a key refuses a manifest
// released before it, so an old signed manifest replayed cannot bring back old files.
QString ReleasedStatePath(const QString& stateFile);

// 0 when there is no such file or it holds no time.
std::uint64_t ReadReleasedState(const QString& path);

// Writes a temporary file beside it, syncs it and renames it into place, so a reader sees the old value
// or the new one. False when that failed; the old file is then unchanged.
bool WriteReleasedState(const QString& path, std::uint64_t released);
