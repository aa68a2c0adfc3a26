#include "engine/bz2/ResumeSidecar.h"

#include "platform/Files.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

constexpr char kWay[] = "bz2";

} // namespace

bool WriteResumeSidecar(const QString& sidecar, const File& entry, const ResumeRecord& record) {
    const Bz2ResumePoint& p = record.point;
    const QByteArray point = QByteArray::number(p.streamIndex) + ' ' + QByteArray::number(p.level) + ' ' +
                             QByteArray::number(static_cast<qlonglong>(p.nextBlockBit)) + ' ' +
                             QByteArray::number(static_cast<qlonglong>(p.decoded)) + ' ' +
                             QByteArray::number(p.combinedCrc);
    // Written beside and renamed over, but not synced: it is rewritten after every block while the data
    // comes, a sync each time would hold up the decoder's delivery, and a start checks the written part
    // against it before trusting it, so a lost or stale one only costs starting the file over.
    return WriteWorkingRecord(sidecar, kWay, entry, {point, record.prefixDigest.toHex()});
}

std::optional<ResumeRecord> ReadResumeSidecar(const QString& sidecar, const File& entry) {
    const std::optional<QList<QByteArray>> lines = ReadWorkingRecord(sidecar, kWay, entry, 2);
    if (!lines)
        return std::nullopt;
    const QList<QByteArray> numbers = (*lines)[0].split(' ');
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
    record.prefixDigest = QByteArray::fromHex((*lines)[1]);
    for (bool b : ok) {
        if (!b)
            return std::nullopt;
    }
    const int digestSize = entry.hasSha256 ? 32 : 16;
    // bzip2 grows what it cannot shrink by at most 1% and 600 bytes: a block beyond that is not there.
    const std::int64_t streamBound = entry.size + entry.size / 100 + 600;
    if (p.streamIndex != 0 || p.level < 1 || p.level > 9 || p.nextBlockBit < 32 || p.decoded < 0 ||
        p.decoded > entry.size || p.nextBlockBit / 8 > streamBound ||
        record.prefixDigest.size() != digestSize)
        return std::nullopt;
    return record;
}

void RemoveResumeSidecar(const QString& sidecar) {
    platform::RemoveFile(sidecar);
}
