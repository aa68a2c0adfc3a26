#include "formats/Manifest.h"

namespace {

bool IsSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

} // namespace

bool IsGamePath(const QString& path) {
    if (path.isEmpty() || path == u".")
        return false; // the folder itself, or no name at all
    if (path.contains(QChar(u'\0')))
        return false; // the disk would get the name cut short at it
    if (IsSeparator(path[0]))
        return false; // rooted, or \\server\share
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':')
        return false; // C:\x and the drive-relative C:x
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (end - start == 2 && path[start] == u'.' && path[start + 1] == u'.')
            return false;
        start = end + 1;
    }
    return true;
}
