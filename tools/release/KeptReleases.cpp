/*
 * Keeps numbered copies of the release manifest and uses them to decide which earlier releases can
 * serve as patch bases and which objects may be deleted. KeptCopies lists the copies newest first,
 * and the three public functions build on that order. EarlierReleases has to run while files.xml
 * is still the manifest that `current` was read from, because it compares the copies with that
 * file's bytes. PruneRelease collects everything the surviving manifests name before it deletes
 * anything.
 */
#include "tools/release/KeptReleases.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char kKeptFolder[] = "releases";

struct KeptCopy {
    fs::path path;
    long number = 0;
};

// The kept copies, newest first.
std::vector<KeptCopy> KeptCopies(const fs::path& outDir) {
    // Exactly eight digits and ".xml": a leftover "00000008.xml.part" from an interrupted write
    // does not count as a copy.
    static const QRegularExpression name(QStringLiteral("^([0-9]{8})\\.xml$"));
    std::vector<KeptCopy> copies;
    std::error_code error;
    // With the error code overload a missing folder gives an empty list instead of an exception,
    // which is the normal state before the first release is kept.
    for (const fs::directory_entry& item : fs::directory_iterator(outDir / kKeptFolder, error)) {
        const QRegularExpressionMatch match =
            name.match(QString::fromStdString(item.path().filename().string()));
        if (match.hasMatch() && item.is_regular_file(error)) {
            copies.push_back({item.path(), match.captured(1).toLong()});
        }
    }
    std::sort(copies.begin(), copies.end(),
              [](const KeptCopy& a, const KeptCopy& b) { return a.number > b.number; });
    return copies;
}

// A file that cannot be opened reads as empty, so callers can't tell it from an empty one.
QByteArray ReadBytes(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects paths as the manifest writes them; PruneRelease compares them with "z/" plus the file
// name. A new kind of object reference in File must be added here, or pruning would delete the
// objects it names.
void AddObjects(QSet<QString>& used, const File& entry) {
    if (entry.pack) {
        used.insert(entry.pack->path);
    }
    if (entry.index) {
        used.insert(entry.index->path);
    }
    if (entry.group) {
        used.insert(entry.group->object.path);
    }
    for (const PatchRef& patch : entry.patches) {
        used.insert(patch.patch.path);
    }
}

void AddObjects(QSet<QString>& used, const PreviousRelease& release) {
    if (release.self) {
        AddObjects(used, *release.self);
    }
    for (const File& entry : release.entries) {
        AddObjects(used, entry);
    }
}

} // namespace

std::vector<PreviousRelease> EarlierReleases(const fs::path& outDir, const PreviousRelease& current,
                                             int count) {
    std::vector<PreviousRelease> releases;
    if (count <= 0) {
        return releases;
    }
    if (current.exists) {
        releases.push_back(current);
    }
    const QByteArray currentBytes = ReadBytes(outDir / "files.xml");
    // The newest copy usually has the bytes of files.xml and would count the same release twice.
    // With count 3 and files.xml equal to copy 7, the result is the current release, then copies 6
    // and 5. Copies that fail to parse take no place in the count.
    for (const KeptCopy& copy : KeptCopies(outDir)) {
        if (int(releases.size()) >= count) {
            break;
        }
        if (current.exists && ReadBytes(copy.path) == currentBytes) {
            continue;
        }
        try {
            releases.push_back(ReadPreviousRelease(QString::fromStdString(copy.path.string())));
        } catch (const std::exception&) {
            // A damaged copy only means fewer patches.
        }
    }
    if (int(releases.size()) > count) {
        releases.resize(std::size_t(count));
    }
    return releases;
}

void KeepManifest(const fs::path& outDir, const QByteArray& manifest) {
    const std::vector<KeptCopy> copies = KeptCopies(outDir);
    if (!copies.empty() && ReadBytes(copies.front().path) == manifest) {
        return;
    }
    fs::create_directories(outDir / kKeptFolder);
    // Numbers go on from the newest copy, so after 00000007.xml comes 00000008.xml, and removing
    // old copies does not disturb the order.
    const long number = copies.empty() ? 1 : copies.front().number + 1;
    const fs::path target =
        outDir / kKeptFolder / QStringLiteral("%1.xml").arg(number, 8, 10, QLatin1Char('0')).toStdString();
    // The bytes are written and synced under another name and renamed last, so a failed write
    // leaves no half-written manifest under a name that KeptCopies accepts.
    fs::path part = target;
    part += ".part";
    QFile out(QString::fromStdString(part.string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(manifest) != manifest.size() ||
        !out.flush() || ::fsync(out.handle()) != 0) {
        const QString why = out.errorString();
        out.close();
        fs::remove(part);
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(out.fileName(), why).toStdString());
    }
    out.close();
    fs::rename(part, target);
}

// files.xml must already be the new manifest, as the objects it names are the first to be
// protected.
int PruneRelease(const fs::path& outDir, int count) {
    QSet<QString> used;
    try {
        AddObjects(used, ReadPreviousRelease(QString::fromStdString((outDir / "files.xml").string())));
    } catch (const std::exception&) {
        return 0; // never prune against a manifest that cannot be read
    }
    int removed = 0;
    const std::vector<KeptCopy> copies = KeptCopies(outDir);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (int(i) < count) {
            try {
                AddObjects(used, ReadPreviousRelease(QString::fromStdString(copies[i].path.string())));
            } catch (const std::exception&) {
                // Nothing has been deleted at this point, so giving up here leaves the release as
                // it was.
                return removed; // what it names is unknown: keep everything
            }
        }
    }
    // The copies are sorted newest first: with count 2 and copies 9, 8 and 7, only 7 goes, and
    // below the objects that it alone named.
    for (std::size_t i = std::size_t(count); i < copies.size(); ++i) {
        std::error_code error;
        removed += fs::remove(copies[i].path, error) ? 1 : 0;
    }
    // Only content-named files: a game folder called "z" keeps its .bz2 files here too.
    static const QRegularExpression object(QStringLiteral("^[0-9a-f]{64}\\.(zst|idx|patch)$"));
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(outDir / "z", error)) {
        const QString name = QString::fromStdString(item.path().filename().string());
        // Working files start with a dot and end in ".part", so they don't match the pattern and
        // objects still being staged are left alone.
        if (object.match(name).hasMatch() && !used.contains(QStringLiteral("z/") + name)) {
            std::error_code ignored;
            removed += fs::remove(item.path(), ignored) ? 1 : 0;
        }
    }
    return removed;
}
