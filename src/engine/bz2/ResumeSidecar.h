#pragma once

#include "codec/Bz2BlockDecoder.h"
#include "engine/WorkingFile.h"
#include "formats/file_utils.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A large file fetched on its own keeps a record beside its working file (WorkingNames::sidecar), so that
// the next start continues it from its last complete block instead of starting over.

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
