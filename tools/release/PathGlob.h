#pragma once

#include <QString>
#include <QStringList>

// True when a glob of the command line names this file. The path is relative to the game folder with
// '/' separators. A glob without '/' matches the file's name or the whole path; one with '/' (or '\',
// read as '/') matches the whole path, '*' crossing folders.
bool GlobMatches(const QString& glob, const QString& relativePath);
bool AnyGlobMatches(const QStringList& globs, const QString& relativePath);
