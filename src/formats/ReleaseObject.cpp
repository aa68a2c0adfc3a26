/*
 * Builds an object's path from its digest: 32 bytes become 64 hex digits between "z/" and the
 * extension.
 */
#include "formats/ReleaseObject.h"

#include <QByteArray>

QString ReleaseObjectPath(const Sha256Bytes& sha256, const char* extension) {
    return QStringLiteral("z/") +
           QString::fromLatin1(
               QByteArray(reinterpret_cast<const char*>(sha256.data()), qsizetype(sha256.size())).toHex()) +
           QString::fromLatin1(extension);
}
