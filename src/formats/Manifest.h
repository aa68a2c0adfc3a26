#pragma once

#include "formats/file_utils.h"

#include <QStringList>

#include <cstddef>

class QIODevice;

enum class ManifestStatus {
    Ok,
    XmlError,         // the XML parser stopped at `offset`
    TimestampElement, // a <timestamp /> element anywhere in the document
    InvalidValue,     // an unreadable hash or timestamp
};

// The caption of the box an XmlError or TimestampElement calls for (icon Error, text `message`).
inline const QString kXmlErrorCaption = QStringLiteral("Error in XML file!");

// What ParseManifest found. The front end shows the warnings first, each as a box captioned
// kTooLongCaption, then the failure: an XmlError or TimestampElement as the "Error in XML file!" box, an
// InvalidValue as the exception it stands for.
struct [[nodiscard]] ManifestParseResult {
    ManifestStatus status = ManifestStatus::Ok;
    std::ptrdiff_t offset = 0; // into the UTF-8 text the XML parser read
    QString message;           // the parser's description, or what is wrong
    QStringList warnings;      // "Too long" texts, in the order they arose
    explicit operator bool() const { return status == ManifestStatus::Ok; }
};

// Reads files.xml from the stream's current position to its end into the set (emptied first) and the self
// entry (the default File when there is none). An XmlError or TimestampElement leaves both alone; an
// InvalidValue leaves the set alone. `released`, when given, receives the root's release time (a
// timestamp's bit pattern), 0 when it has none.
ManifestParseResult ParseManifest(QIODevice& stream, ManifestSet& files, File& self,
                                  std::uint64_t* released = nullptr);

// The document's bytes as the UTF-8 text the XML parser gets: decoded by byte-order mark or the system code
// page, cut at a NUL, every line bounded by ToUtf8 (whose warnings go to `warnings`) and ended by one LF.
QByteArray ManifestText(const QByteArray& bytes, QStringList& warnings);

// False for paths that name no file inside the game folder: empty, ".", a NUL, a leading separator, a
// drive, a ".." part. Both '\' and '/' separate, since the disk takes either here.
bool IsGamePath(const QString& path);
