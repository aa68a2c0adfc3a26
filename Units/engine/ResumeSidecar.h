#pragma once

#include "Units/engine/Bz2BlockDecoder.h"
#include "Units/formats/file_utils.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a large file fetched on its own keeps beside its partial content ("<path>.resume"), so that the
// next start continues it from its last complete block instead of starting over.
struct ResumeRecord {
    Bz2ResumePoint point;
    // Digest (of the entry's kind) of the first point.decoded bytes of the file.
    QByteArray prefixDigest;
};

QString ResumeSidecarPath(const QString& path);
// Replaces the sidecar as a whole; false when it could not be written.
bool WriteResumeSidecar(const File& entry, const ResumeRecord& record);
// The record kept for this very entry (same digests, size and timestamp); nothing otherwise.
std::optional<ResumeRecord> ReadResumeSidecar(const File& entry);
void RemoveResumeSidecar(const File& entry);
