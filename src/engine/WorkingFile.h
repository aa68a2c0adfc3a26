#pragma once

#include "formats/file_utils.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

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

// The one record of a working file kept for the next start, whatever way wrote it: a first line naming the
// format, the way ("bz2", "pack"), the entry it was kept for (digests, size, time), then the way's own lines.
// Written beside and renamed over, never through a link; read only when it is a small regular file of ours.
// A record of another way, another entry or another format is no record: the file starts over.
bool WriteWorkingRecord(const QString& path, const QByteArray& way, const File& entry,
                        const QList<QByteArray>& lines);
// The way's lines, exactly `count` of them; nothing otherwise.
std::optional<QList<QByteArray>> ReadWorkingRecord(const QString& path, const QByteArray& way,
                                                   const File& entry, qsizetype count);
