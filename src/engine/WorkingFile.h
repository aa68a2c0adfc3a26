#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// A fetched file is written under a working name in its own folder, checked, and only then renamed over
// the released one, so a failed check, a stop or a crash never leaves changed bytes under a released name.
// Every way a file comes (a patch, chunks, a pack, .bz2) writes it there; a way that can continue a file at
// the next start keeps its record beside it.
//
// Both names are hidden and derived from the released one: ".NAME.vendaria-part" and
// ".NAME.vendaria-resume". A name the release itself uses is never a working name: a numbered one
// (".NAME.vendaria-part-2", ...) is taken instead.
struct WorkingNames {
    QString part;
    QString sidecar;
};

// How the release's paths are compared with working names: disk separators, letter case folded.
QString FoldedPath(const QString& path);
// `released`: the release's paths, each through FoldedPath.
WorkingNames WorkingNamesFor(const QString& target, const QSet<QString>& released);

// Removes, in the folders of the release's `paths`, the working files and records of every way
// (".NAME.vendaria-part", ".NAME.zst.vendaria-resume", ...) that no path of the release has: what earlier
// runs left for files the release no longer holds. Nothing else is touched.
void RemoveLeftWorkingFiles(const QStringList& paths, const QSet<QString>& released);
