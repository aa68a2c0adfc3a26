/*
 * Checks a finished release folder against a public key and returns one line for each problem.
 * Without a usable key or manifest it stops at once; a bad signature is noted and the check goes
 * on. The manifest's entries, the self entry included, are then sorted and checked one by one:
 * group, .bz2, pack and patches. Patches need the content they start from, so a table of such
 * contents, by SHA-256, is filled from this release and the kept earlier ones before that loop
 * runs.
 */
#include "tools/release/VerifyRelease.h"

#include "formats/ReleaseSignature.h"
#include "tools/release/Bz2Compress.h"
#include "tools/release/Groups.h"
#include "tools/release/KeptReleases.h"
#include "tools/release/Packs.h"
#include "tools/release/PreviousRelease.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Nothing means the file could not be opened. An empty file gives an empty array, so an empty
// signature is reported by its size and not as missing.
std::optional<QByteArray> ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// What is wrong with one entry's .bz2, or nothing.
QString EntryProblem(const QDir& out, const File& entry) {
    // Manifest paths may use backslashes. Whole parts are compared with "..", so data\..\..\x is
    // refused, while a name such as a..b passes.
    QString relative = entry.path;
    relative.replace(u'\\', u'/');
    if (relative.isEmpty() || relative.startsWith(u'/') ||
        relative.split(u'/').contains(QStringLiteral("..")))
        return QStringLiteral("%1: the path leaves the release").arg(entry.path);
    const QString compressed = relative + QStringLiteral(".bz2");
    // A link (of the file or of a folder above it) that leaves the release: the web server refuses it,
    // and what it points at is no part of this release.
    const QString real = QFileInfo(out.filePath(compressed)).canonicalFilePath();
    // The release folder may be reached through a link itself, so both sides are resolved before
    // they are compared. The added slash keeps /srv/release-old from counting as inside
    // /srv/release. A file that does not exist resolves to an empty path and is left to the
    // decoding below.
    const QString root = QFileInfo(out.path()).canonicalFilePath();
    if (!real.isEmpty() && !root.isEmpty() && !real.startsWith(root + u'/'))
        return QStringLiteral("%1: a link to %2, outside the release").arg(compressed, real);
    CompressResult decoded;
    try {
        decoded = DecodeFile(out.filePath(compressed));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // All differences of one file go into one line, such as "data/a.pak.bz2: size 90, not 100, MD5
    // differs".
    QStringList wrong;
    if (decoded.size != entry.size)
        wrong << QStringLiteral("size %1, not %2").arg(decoded.size).arg(entry.size);
    if (decoded.md5 != entry.hash)
        wrong << QStringLiteral("MD5 differs");
    if (!entry.hasSha256)
        wrong << QStringLiteral("the entry has no sha256");
    else if (decoded.sha256 != entry.sha256)
        wrong << QStringLiteral("SHA-256 differs");
    return wrong.isEmpty() ? QString() : compressed + QStringLiteral(": ") + wrong.join(QStringLiteral(", "));
}

} // namespace

// An empty list means that no problem was found.
QStringList VerifyRelease(const VerifyOptions& options) {
    const std::optional<QByteArray> pem = ReadAll(options.publicKey);
    if (!pem)
        return {QStringLiteral("%1: cannot read the public key").arg(options.publicKey)};
    const std::optional<PublicKey> key = ReadPublicKeyPem(*pem);
    if (!key)
        return {QStringLiteral("%1: not an Ed25519 public key").arg(options.publicKey)};

    const QDir out(options.outDir);
    const QString manifestPath = out.filePath(QStringLiteral("files.xml"));
    const std::optional<QByteArray> manifest = ReadAll(manifestPath);
    if (!manifest)
        return {QStringLiteral("%1: missing").arg(manifestPath)};
    QStringList problems;
    // From here on problems are collected, so a bad signature does not hide damaged files.
    const std::optional<QByteArray> signature = ReadAll(out.filePath(QStringLiteral("files.xml.sig")));
    if (!signature)
        problems << QStringLiteral("files.xml.sig: missing");
    else if (signature->size() != kSignatureSize)
        problems << QStringLiteral("files.xml.sig: %1 bytes, not a signature").arg(signature->size());
    else if (!VerifyManifestSignature(*manifest, *signature, {*key}))
        problems << QStringLiteral("files.xml.sig: does not sign files.xml with this key");

    PreviousRelease release;
    try {
        release = ReadPreviousRelease(manifestPath);
    } catch (const std::exception& e) {
        return problems << QString::fromUtf8(e.what());
    }
    if (release.released == 0)
        problems << QStringLiteral("files.xml: no release time (released)");

    // The self entry is kept apart from the others in the manifest; added here, it goes through
    // the same checks.
    std::vector<File> entries(release.entries.begin(), release.entries.end());
    if (release.self)
        entries.push_back(*release.self);
    std::sort(entries.begin(), entries.end(), [](const File& a, const File& b) { return a.path < b.path; });

    // A release made with --format zstd has no .bz2 at all; any other has one for every entry.
    const std::filesystem::path root(options.outDir.toStdString());
    // One .bz2 is enough to expect all of them, so a release that lost some is not taken for a
    // zstd one.
    const bool hasBz2 = std::any_of(entries.begin(), entries.end(), [&](const File& entry) {
        QString relative = entry.path;
        relative.replace(u'\\', u'/');
        return QFileInfo(out.filePath(relative + QStringLiteral(".bz2"))).isFile();
    });
    // Contents the patches may start from: this release's (from packs or .bz2) and the kept earlier ones'.
    QHash<QByteArray, std::pair<File, bool>> bases;
    // Keyed by the raw hash bytes, as patches name their base. Entries without a hash or without
    // anything to rebuild them from are skipped, and the first entry with a content stays, so this
    // release goes before earlier ones. The flag says whether the .bz2 may serve: it is named by
    // path alone, so it stands for this release only and earlier entries pass false.
    const auto addBase = [&](const File& entry, bool bz2) {
        const QByteArray content(reinterpret_cast<const char*>(entry.sha256.data()),
                                 qsizetype(entry.sha256.size()));
        if (entry.hasSha256 && (entry.pack || bz2) && !bases.contains(content))
            bases.insert(content, {entry, bz2});
    };
    for (const File& entry : entries)
        addBase(entry, hasBz2);
    for (const PreviousRelease& earlier : EarlierReleases(root, release, 1000)) {
        if (earlier.self)
            addBase(*earlier.self, false);
        for (const File& entry : earlier.entries)
            addBase(entry, false);
    }

    QSet<QString> checkedGroups;
    for (const File& entry : entries) {
        problems << GroupProblems(root, entry, checkedGroups);
        // In a release without .bz2 files, an entry that has no pack either is still checked here
        // unless it is empty: size 0 passes, size 10 does not.
        if (hasBz2 || (!entry.pack && entry.size != 0)) {
            if (const QString problem = EntryProblem(out, entry); !problem.isEmpty())
                problems << problem;
        }
        if (entry.pack) {
            // An exception becomes one more problem, so the remaining entries are still checked.
            try {
                problems << PackProblems(root, entry);
            } catch (const std::exception& e) {
                problems << QString::fromUtf8(e.what());
            }
        }
        for (const PatchRef& patch : entry.patches) {
            const QByteArray baseKey(reinterpret_cast<const char*>(patch.baseSha256.data()),
                                     qsizetype(patch.baseSha256.size()));
            // Stays empty when no known release holds the base content; PatchProblems is called
            // all the same.
            std::optional<std::vector<std::uint8_t>> base;
            if (const auto found = bases.constFind(baseKey); found != bases.constEnd())
                base = RebuildContent(root, found->first, found->second);
            try {
                problems << PatchProblems(root, entry, patch, base);
            } catch (const std::exception& e) {
                problems << QString::fromUtf8(e.what());
            }
        }
    }
    return problems;
}
