/*
 * Keeps a resume record as a small text file beside the partial download and reads it back. Writer
 * and reader build the entry's line with the same helper, so a record counts only while that line
 * matches byte for byte. The reader trusts nothing it parses: each number must convert and lie in
 * range, or the caller gets no record and no reason.
 */
#include "Units/engine/ResumeSidecar.h"

#include "platform/Files.h"

#include <QFile>
#include <QSaveFile>

namespace {

constexpr char kMagic[] = "vendaria-resume 1";

QByteArray EntryLine(const File& entry) {
    const QByteArray md5 = QByteArray(reinterpret_cast<const char*>(entry.hash.data()), 16).toHex();
    // The dash keeps the field count at four, and an entry that later gains a SHA-256 no longer
    // matches its old sidecar.
    const QByteArray sha = entry.hasSha256
                               ? QByteArray(reinterpret_cast<const char*>(entry.sha256.data()), 32).toHex()
                               : QByteArray("-");
    return md5 + ' ' + sha + ' ' + QByteArray::number(static_cast<qlonglong>(entry.size)) + ' ' +
           QByteArray::number(static_cast<qulonglong>(entry.timestamp));
}

} // namespace

QString ResumeSidecarPath(const QString& path) {
    return path + QStringLiteral(".resume");
}

bool WriteResumeSidecar(const File& entry, const ResumeRecord& record) {
    const Bz2ResumePoint& p = record.point;
    QByteArray text = QByteArray(kMagic) + '\n' + EntryLine(entry) + '\n';
    text += QByteArray::number(p.streamIndex) + ' ' + QByteArray::number(p.level) + ' ' +
            QByteArray::number(static_cast<qlonglong>(p.nextBlockBit)) + ' ' +
            QByteArray::number(static_cast<qlonglong>(p.decoded)) + ' ' + QByteArray::number(p.combinedCrc) +
            '\n';
    text += record.prefixDigest.toHex() + '\n';
    QSaveFile out(platform::DiskPath(ResumeSidecarPath(entry.path)));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // The result is not tested here because QSaveFile remembers a write error and commit() then
    // fails, leaving the earlier sidecar in place.
    out.write(text);
    return out.commit();
}

std::optional<ResumeRecord> ReadResumeSidecar(const File& entry) {
    QFile in(platform::DiskPath(ResumeSidecarPath(entry.path)));
    // Four short lines; anything larger is not ours.
    if (!in.open(QIODevice::ReadOnly) || in.size() > 4096)
        return std::nullopt;
    const QList<QByteArray> lines = in.readAll().split('\n');
    // The text ends in a line feed, so split() yields a fifth, empty item; hence at least four,
    // not exactly four.
    if (lines.size() < 4 || lines[0] != kMagic || lines[1] != EntryLine(entry))
        return std::nullopt;
    const QList<QByteArray> numbers = lines[2].split(' ');
    if (numbers.size() != 5)
        return std::nullopt;
    bool ok[5] = {};
    ResumeRecord record;
    Bz2ResumePoint& p = record.point;
    p.streamIndex = numbers[0].toInt(&ok[0]);
    p.level = numbers[1].toInt(&ok[1]);
    p.nextBlockBit = numbers[2].toLongLong(&ok[2]);
    p.decoded = numbers[3].toLongLong(&ok[3]);
    p.combinedCrc = numbers[4].toUInt(&ok[4]);
    // fromHex skips characters that are not hex digits, so damage shows only in the length tested
    // below: 62 digits instead of 64 give 31 bytes, not 32.
    record.prefixDigest = QByteArray::fromHex(lines[3]);
    for (bool b : ok) {
        if (!b)
            return std::nullopt;
    }
    const int digestSize = entry.hasSha256 ? 32 : 16;
    // A bzip2 stream opens with a 32-bit header, so no block can start before bit 32. decoded may
    // equal the entry's size but not exceed it.
    if (p.streamIndex != 0 || p.level < 1 || p.level > 9 || p.nextBlockBit < 32 || p.decoded < 0 ||
        p.decoded > entry.size || record.prefixDigest.size() != digestSize)
        return std::nullopt;
    return record;
}

void RemoveResumeSidecar(const File& entry) {
    QFile::remove(platform::DiskPath(ResumeSidecarPath(entry.path)));
}
