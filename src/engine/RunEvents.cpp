/*
 * Maps a file's route to a fixed lower-case word; a value outside the enumeration falls past the
 * switch and gives a null QString.
 */
#include "engine/RunEvents.h"

QString FileRouteName(FileRoute route) {
    switch (route) {
    case FileRoute::Patch:
        return QStringLiteral("patch");
    case FileRoute::Chunks:
        return QStringLiteral("chunks");
    case FileRoute::Pack:
        return QStringLiteral("pack");
    case FileRoute::Bz2:
        return QStringLiteral("bz2");
    case FileRoute::Empty:
        return QStringLiteral("empty");
    }
    return QString();
}
