/*
 * Matches command-line globs against release paths with fnmatch on UTF-8 bytes, letter case
 * counting, and stops at the first glob that fits.
 */
#include "tools/release/PathGlob.h"

#include <fnmatch.h>

bool GlobMatches(const QString& glob, const QString& relativePath) {
    QString pattern = glob;
    pattern.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray p = pattern.toUtf8();
    const QByteArray path = relativePath.toUtf8();
    if (fnmatch(p.constData(), path.constData(), FNM_NOESCAPE) == 0) {
        return true;
    }
    if (pattern.contains(QLatin1Char('/'))) {
        return false;
    }
    // "a.dll" fails on the whole path "bin/a.dll" and matches here, on the part after the last
    // slash.
    const QByteArray name = relativePath.section(QLatin1Char('/'), -1).toUtf8();
    return fnmatch(p.constData(), name.constData(), FNM_NOESCAPE) == 0;
}

bool AnyGlobMatches(const QStringList& globs, const QString& relativePath) {
    for (const QString& glob : globs) {
        if (GlobMatches(glob, relativePath)) {
            return true;
        }
    }
    return false;
}
