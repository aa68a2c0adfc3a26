#include "engine/WorkingFile.h"

#include "platform/Files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

QString FoldedPath(const QString& path) {
    return platform::DiskPath(path).toCaseFolded();
}

WorkingNames WorkingNamesFor(const QString& target, const QSet<QString>& released) {
    const QString disk = platform::DiskPath(target);
    const qsizetype slash = disk.lastIndexOf(u'/');
    const QString folder = disk.left(slash + 1);
    QString name = disk.mid(slash + 1);
    // A name near the file system's limit has no room for the suffix: its digest stands in for it.
    if (QFile::encodeName(name).size() > 200)
        name = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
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
            const WorkingNames names = WorkingNamesFor(target, released);
            current << FoldedPath(names.part) << FoldedPath(names.sidecar);
        }
        const QString disk = platform::DiskPath(path);
        folders.insert(disk.left(disk.lastIndexOf(u'/') + 1));
    }
    const QRegularExpression ours(QStringLiteral(R"(^\..+\.vendaria-(part|resume)(-[0-9]+)?$)"));
    for (const QString& folder : folders) {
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
