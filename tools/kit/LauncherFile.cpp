#include "tools/kit/LauncherFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace {

// The mark that src/app/launcher/LauncherMark.cpp puts into every launcher, spelt backwards here so that the
// kit itself does not carry it.
QByteArray LauncherMark() {
    QByteArray mark("1/ELBATUCEXE-REHCNUAL-AIRADNEV");
    std::reverse(mark.begin(), mark.end());
    return mark;
}

// The end of a header table of `count` entries of `size` bytes at `offset`; 0 for no table.
template <typename Offset> std::uint64_t TableEnd(Offset offset, unsigned count, unsigned size) {
    return count == 0 ? 0 : std::uint64_t(offset) + std::uint64_t(count) * size;
}

template <typename Header> std::uint64_t HeadersEnd(const QByteArray& base) {
    Header header;
    std::memcpy(&header, base.constData(), sizeof header);
    return std::max(TableEnd(header.e_phoff, header.e_phnum, header.e_phentsize),
                    TableEnd(header.e_shoff, header.e_shnum, header.e_shentsize));
}

// How far an ELF file's header tables reach (the section headers come last in a linked program); 0 for
// a file that is no ELF file at all.
std::uint64_t ElfEnd(const QByteArray& base) {
    if (base.size() < qsizetype(sizeof(Elf64_Ehdr)) || std::memcmp(base.constData(), ELFMAG, SELFMAG) != 0)
        return 0;
    return base[EI_CLASS] == ELFCLASS64 ? HeadersEnd<Elf64_Ehdr>(base) : HeadersEnd<Elf32_Ehdr>(base);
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
    // A copy cut short loses its end, its bundle with it, and would be stamped as if it were whole. A
    // linked program ends with its section headers: what follows them can only be a bundle.
    const std::uint64_t end = ElfEnd(split.base);
    if (end > std::uint64_t(split.base.size()))
        throw KitError(QStringLiteral("%1: the executable is cut short: its headers reach byte %2, the file "
                                      "ends at %3; copy the launcher again")
                           .arg(path)
                           .arg(end)
                           .arg(split.base.size()));
    if (end != 0 && end < std::uint64_t(split.base.size()))
        throw KitError(QStringLiteral("%1: %2 bytes after the program are no resource bundle: the file was "
                                      "cut short or damaged; copy the launcher again")
                           .arg(path)
                           .arg(std::uint64_t(split.base.size()) - end));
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
