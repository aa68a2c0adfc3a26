#include "tools/kit/LauncherFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// The mark that Units/LauncherMark.cpp puts into every launcher, spelt backwards here so that the kit
// itself does not carry it.
QByteArray LauncherMark() {
    QByteArray mark("1/ELBATUCEXE-REHCNUAL-AIRADNEV");
    std::reverse(mark.begin(), mark.end());
    return mark;
}

} // namespace

LauncherFile::LauncherFile(const QString& path) : path_(path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw KitError(QStringLiteral("%1: no such file").arg(path));
    if (!info.isFile())
        throw KitError(QStringLiteral("%1: not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KitError(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    platform::BundleSplit split = platform::ResourceBundle::SplitFile(file.readAll());
    if (file.error() != QFileDevice::NoError)
        throw KitError(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    if (!split.base.contains(LauncherMark()))
        throw KitError(QStringLiteral("%1: not a Vendaria launcher").arg(path));
    if (split.state == platform::BundleSplit::State::Damaged)
        throw KitError(
            QStringLiteral("%1: the resource bundle is damaged; stamp a freshly built launcher").arg(path));
    base_ = std::move(split.base);
    bundle_ = std::move(split.bundle);
}

void LauncherFile::Save() const {
    QSaveFile out(path_); // a temporary file beside the original, renamed over it on commit
    if (!out.open(QIODevice::WriteOnly))
        throw KitError(QStringLiteral("%1: cannot write: %2").arg(path_, out.errorString()));
    out.setPermissions(QFile::permissions(path_));
    if (out.write(base_) != base_.size() || !out.write(bundle_.Serialize()) || !out.commit())
        throw KitError(QStringLiteral("%1: cannot write: %2").arg(path_, out.errorString()));
}
