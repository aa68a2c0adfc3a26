#pragma once

#include "codec/Bz2BlockDecoder.h"
#include "formats/file_utils.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A fetched file is written under a working name in its own folder, checked, and only then renamed over
// the released one, so a failed check, a stop or a crash never leaves changed bytes under a released name.
// A large file fetched on its own keeps a sidecar beside its working file, so that the next start
// continues it from its last complete block instead of starting over.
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

struct ResumeRecord {
    Bz2ResumePoint point;
    // Digest (of the entry's kind) of the first point.decoded bytes of the file.
    QByteArray prefixDigest;
};

// Replaces the sidecar as a whole; false when it could not be written.
bool WriteResumeSidecar(const QString& sidecar, const File& entry, const ResumeRecord& record);
// The record kept for this very entry (same digests, size and timestamp) at a place its stream can
// have; nothing otherwise.
std::optional<ResumeRecord> ReadResumeSidecar(const QString& sidecar, const File& entry);
void RemoveResumeSidecar(const QString& sidecar);

// Removes, in the folders of the release's `paths`, the working files and records of every way
// (".NAME.vendaria-part", ".NAME.zst.vendaria-resume", ...) that no path of the release has: what earlier
// runs left for files the release no longer holds. Nothing else is touched.
void RemoveLeftWorkingFiles(const QStringList& paths, const QSet<QString>& released);
