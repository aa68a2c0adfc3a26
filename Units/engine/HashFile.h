#pragma once

#include <QString>

#include <array>
#include <cstdint>

// MD5 of a local file. On an open failure shows a box (the path as text, the system error code as
// caption) and returns false; a read error ends the data early, so the digest will not match.
bool HashFile(const QString& path, std::array<std::uint8_t, 16>& result);
