#pragma once

#include <QString>

#include <cstdint>

// The transfer lines shown while data arrives. Rendered in the C locale whatever the player's locale is,
// so a German desktop still reads "2.3 MB/s". Units are decimal: 1 KB = 1000 bytes.

// "999 B/s", "1 KB/s", "2.3 MB/s".
QString SpeedText(double bytesPerSecond);

// "1.2 MB of 2.5 MB".
QString ManifestProgressText(std::int64_t received, std::int64_t expected);

// "500 MB of 2.0 GB (25%)". A total of 0 reads 0%.
QString DownloadProgressText(std::int64_t received, std::int64_t total);
