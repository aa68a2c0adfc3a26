/*
 * Chooses hidden working names beside a released file, clears out stale ones, and stores the
 * record that lets a fetch continue. The cleanup recomputes the names through WorkingNamesFor and
 * spares those, so a change to the name's form must also be made in the cleanup's pattern. Writer
 * and reader build the entry line with the same function, so a record counts only while the
 * entry's digests, size and time are unchanged.
 */
#include "engine/WorkingFile.h"

#include "platform/Files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr char kRecordFormat[] = "vendaria working file 1";

// The "-" keeps four fields when there is no SHA-256, so an entry that later gains one no longer
// matches its old record.
QByteArray EntryLine(const File& entry) {
    const QByteArray md5 = QByteArray(reinterpret_cast<const char*>(entry.hash.data()), 16).toHex();
    const QByteArray sha = entry.hasSha256
                               ? QByteArray(reinterpret_cast<const char*>(entry.sha256.data()), 32).toHex()
                               : QByteArray("-");
    return md5 + ' ' + sha + ' ' + QByteArray::number(static_cast<qlonglong>(entry.size)) + ' ' +
           QByteArray::number(static_cast<qulonglong>(entry.timestamp));
}

} // namespace

QString FoldedPath(const QString& path) {
    return platform::DiskPath(path).toCaseFolded();
}

WorkingNames WorkingNamesFor(const QString& target, const QSet<QString>& released) {
    const QString disk = platform::DiskPath(target);
    // Without a slash the index is -1: the folder becomes empty and the name is the whole path.
    const qsizetype slash = disk.lastIndexOf(u'/');
    const QString folder = disk.left(slash + 1);
    QString name = disk.mid(slash + 1);
    // A name near the file system's limit has no room for the suffix: its digest stands in for it.
    if (QFile::encodeName(name).size() > 200)
        name = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
    // Both names share one number: if either plain name is released, both move on to "-2".
    for (int n = 1;; ++n) {
        const QString number = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
        WorkingNames names{folder + u'.' + name + QStringLiteral(".vendaria-part") + number,
                           folder + u'.' + name + QStringLiteral(".vendaria-resume") + number};
        if (!released.contains(FoldedPath(names.part)) && !released.contains(FoldedPath(names.sidecar)))
            return names;
    }
}

void RemoveLeftWorkingFiles(const QStringList& paths, const QSet<QString>& released) {
    QSet<QString> current;
    QSet<QString> folders;
    for (const QString& path : paths) {
        // The pack route keeps its own beside: "NAME.zst"'s working names.
        for (const QString& target : {path, path + QStringLiteral(".zst")}) {
            // Needs the same `released` set the fetch used, or the numbers could differ and a file
            // still wanted would be removed.
            const WorkingNames names = WorkingNamesFor(target, released);
            current << FoldedPath(names.part) << FoldedPath(names.sidecar);
        }
        const QString disk = platform::DiskPath(path);
        folders.insert(disk.left(disk.lastIndexOf(u'/') + 1));
    }
    const QRegularExpression ours(QStringLiteral(R"(^\..+\.vendaria-(part|resume)(-[0-9]+)?$)"));
    for (const QString& folder : folders) {
        // Names starting with a dot are listed only with QDir::Hidden.
        const QStringList names =
            QDir(folder.isEmpty() ? QStringLiteral(".") : folder)
                .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString path = folder + name;
            if (ours.match(name).hasMatch() && !current.contains(FoldedPath(path)) &&
                !released.contains(FoldedPath(path)))
                platform::RemoveFile(path);
        }
    }
}

bool WriteWorkingRecord(const QString& path, const QByteArray& way, const File& entry,
                        const QList<QByteArray>& lines) {
    // Neither `way` nor a line may hold a line feed, since the reader splits on it and counts.
    QByteArray text = QByteArray(kRecordFormat) + '\n' + way + '\n' + EntryLine(entry) + '\n';
    for (const QByteArray& line : lines)
        text += line + '\n';
    return platform::WriteOwnFile(path, text);
}

std::optional<QList<QByteArray>> ReadWorkingRecord(const QString& path, const QByteArray& way,
                                                   const File& entry, qsizetype count) {
    // A few short lines; anything larger, or not a file, is not ours.
    const std::optional<QByteArray> text = platform::ReadOwnFile(path, 4096);
    // A record cut off inside its last line lacks the closing line feed and is refused.
    if (!text || !text->endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> lines = text->left(text->size() - 1).split('\n');
    // Three header lines come first, so a count of 2 needs exactly 5 lines.
    if (lines.size() != 3 + count || lines[0] != kRecordFormat || lines[1] != way ||
        lines[2] != EntryLine(entry))
        return std::nullopt;
    lines.remove(0, 3);
    return lines;
}
