/*
 * Stores one 64-bit release time as hex text in released.dat; what WriteReleasedState writes
 * through TimestampText, ReadReleasedState reads back.
 */
#include "formats/ReleasedState.h"

#include "formats/ReleaseManifest.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString ReleasedStatePath(const QString& stateFile) {
    const qsizetype slash = stateFile.lastIndexOf(u'/');
    return stateFile.left(slash + 1) + QStringLiteral("released.dat");
}

std::uint64_t ReadReleasedState(const QString& path) {
    QFile file(platform::DiskPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    // The length must be exact, so a cut file reads as 0 and not as a smaller number.
    const std::uint64_t value = text.size() == 16 ? text.toULongLong(&ok, 16) : 0;
    return ok ? value : 0;
}

bool WriteReleasedState(const QString& path, std::uint64_t released) {
    const QString disk = platform::DiskPath(path);
    QDir().mkpath(QFileInfo(disk).path());
    QSaveFile file(disk);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = TimestampText(released) + '\n';
    // After a short write commit is not reached, and QSaveFile drops its temporary file.
    return file.write(text) == text.size() && file.commit();
}
