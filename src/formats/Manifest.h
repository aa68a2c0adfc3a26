#pragma once

#include "formats/file_utils.h"

class QIODevice;

// Reads files.xml from the stream's current position to its end into the set (emptied first) and the self
// entry (the default File when there is none). False after an "Error in XML file!" box; an unreadable self
// hash or timestamp raises platform::Exception. `released`, when given, receives the root's release time
// (a timestamp's bit pattern), 0 when it has none.
bool ParseManifest(QIODevice& stream, ManifestSet& files, File& self, std::uint64_t* released = nullptr);

// The document's bytes as the UTF-8 text the XML parser gets: decoded by byte-order mark or the system code
// page, cut at a NUL, every line bounded by ToUtf8 and ended by one LF.
QByteArray ManifestText(const QByteArray& bytes);

// False for paths that name no file inside the game folder: empty, ".", a NUL, a leading separator, a
// drive, a ".." part. Both '\' and '/' separate, since the disk takes either here.
bool IsGamePath(const QString& path);
