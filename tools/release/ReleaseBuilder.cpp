/*
 * Turns a game folder into a release folder of .bz2 files, packs, patches and a manifest.
 * BuildRelease checks options and paths first, then makes one Job per file. RunJobs hashes,
 * compresses and packs the jobs in parallel; MakePatches and the group step build on the digests
 * and packs this leaves in the jobs' entries. New files carry working names until those steps have
 * succeeded; then they are renamed, the manifest after the files it names. Files of the old
 * release go last, because reuse and patch making still read them.
 */
#include "tools/release/ReleaseBuilder.h"

#include "codec/Zstd.h"
#include "formats/ReleaseManifest.h"
#include "formats/ReleaseSignature.h"
#include "platform/Digest.h"
#include "platform/ParallelFor.h"
#include "tools/release/Bz2Compress.h"
#include "tools/release/Groups.h"
#include "tools/release/KeptReleases.h"
#include "tools/release/NameRules.h"
#include "tools/release/Packs.h"
#include "tools/release/PathGlob.h"
#include "tools/release/PreviousRelease.h"
#include "tools/release/ProgressLine.h"
#include "tools/release/StampedLauncher.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Any run bit marks a file the game runs.
bool HasRunBit(const std::filesystem::directory_entry& entry) {
    // status() follows symbolic links, so a link takes the run bits of the file it leads to. When
    // the status cannot be read, the file counts as not executable.
    std::error_code error;
    const auto permissions = entry.status(error).permissions();
    using P = std::filesystem::perms;
    return !error && (permissions & (P::owner_exec | P::group_exec | P::others_exec)) != P::none;
}

// One file's way through the release. The folder scan fills the paths and flags, RunJobs replaces
// the scanned size with the size it read and adds the digests, and the staged members record the
// working files to commit or discard. Patch tasks and group members hold pointers to jobs and
// their entries, so the vector must not grow or be reordered after RunJobs.
struct Job {
    File entry;           // path, flags and the size seen when the folder was read
    fs::path source;      // the game file
    fs::path target;      // its .bz2 in the release
    // Points into the PreviousRelease that BuildRelease holds, which must stay alive and
    // unmodified as long as the jobs are in use.
    const File* previous; // the same path in the release already there, if any
    bool verifyFirst = false;
    bool compressed = false; // its .bz2 was written
    bool packed = false;     // its pack was written
    bool isSelf = false;
    std::optional<StagedPack> stagedPack;
    std::vector<StagedObject> stagedPatches;
};

// What the workers share: where the release goes, what it holds, and packs the release already has.
struct JobContext {
    const ReleaseOptions& options;
    fs::path outDir;
    int threads = 1;
    // Workers read this without a lock, so it is filled before RunJobs and left alone afterwards.
    // Its entries have both a pack and an index, which ReusePack relies on when it dereferences
    // them.
    QHash<QByteArray, File> knownPacks; // by the content's SHA-256: entries of earlier releases with packs
};

// The raw digest bytes, not hexadecimal text. An entry must have its SHA-256 set before it is used
// as a key, which is why entries from old manifests are tested for hasSha256 first.
QByteArray ContentKey(const File& entry) {
    return QByteArray(reinterpret_cast<const char*>(entry.sha256.data()), qsizetype(entry.sha256.size()));
}

// A pack of the same content in an earlier release (this path or another) serves again.
bool ReusePack(Job& job, const JobContext& context) {
    const auto known = context.knownPacks.constFind(ContentKey(job.entry));
    // The key already compares SHA-256; size and MD5 must agree as well, since the manifest states
    // them too. The presence tests are needed because an old manifest can name objects that are no
    // longer in the folder.
    if (known == context.knownPacks.constEnd() || known->size != job.entry.size ||
        known->hash != job.entry.hash || !ObjectPresent(context.outDir, *known->pack) ||
        !ObjectPresent(context.outDir, *known->index)) {
        return false;
    }
    job.entry.pack = known->pack;
    job.entry.index = known->index;
    return true;
}

// The content as it was hashed: a file changed since is refused rather than packed with other bytes.
void CheckUnchanged(const Job& job, const platform::MappedFile& content) {
    // The size is compared first: a file that has shrunk gives a shorter mapping and is refused
    // without hashing it again.
    if (content.Bytes().size() != std::size_t(job.entry.size) ||
        platform::Sha256Of(content.Bytes()) != job.entry.sha256) {
        throw std::runtime_error(QStringLiteral("%1: changed while it was released; release again")
                                     .arg(QString::fromStdString(job.source.string()))
                                     .toStdString());
    }
}

// Needs the size and both digests that RunJobs stores in the entry. An empty file gets no pack,
// and the later steps that test entry.pack then pass it by. With a reused pack, stagedPack stays
// empty and there is nothing to commit or discard.
void PackJob(Job& job, const JobContext& context) {
    if (job.entry.size == 0 || ReusePack(job, context)) {
        return;
    }
    const platform::MappedFile content =
        MapFileStart(QString::fromStdString(job.source.string()), job.entry.size);
    CheckUnchanged(job, content);
    job.stagedPack = StagePack(context.outDir, content.Bytes(), job.entry.sha256, context.threads);
    // The manifest entry names the objects now, although they get their final names only when
    // BuildRelease commits them.
    job.entry.pack = job.stagedPack->pack.object;
    job.entry.index = job.stagedPack->index.object;
    job.packed = true;
}

// One patch to try: the job's new content against a base that an earlier release holds.
struct PatchTask {
    Job* job;
    File base;
    bool fromCurrent; // the base is in the release being replaced, whose .bz2 files are still there
    std::optional<StagedObject> made;
};

// Patches of every changed file against its contents in the earlier releases, kept where smaller than
// its pack.
void MakePatches(std::vector<Job>& jobs, const std::vector<PreviousRelease>& earlier,
                 const JobContext& context) {
    // Works in three steps: collect the tasks, make the patches in parallel, then attach the
    // results on one thread. A worker writes the `made` of its own task and nothing else shared,
    // so no lock is needed; the vector must not grow while the workers run.
    std::vector<PatchTask> tasks;
    for (Job& job : jobs) {
        if (!job.entry.pack) {
            continue;
        }
        std::vector<std::pair<File, bool>> bases;
        // Starting with the job's own content rules out a patch from a file to itself, and later
        // additions rule out a second patch from equal bytes. With earlier contents A, B, A and
        // new content C, the bases are A and B.
        QSet<QByteArray> seen{ContentKey(job.entry)};
        for (std::size_t r = 0; r < earlier.size(); ++r) {
            const PreviousRelease& release = earlier[r];
            const File* old = nullptr;
            if (job.isSelf) {
                old = release.self && release.self->path == job.entry.path ? &*release.self : nullptr;
            } else if (const auto found = release.entries.constFind(job.entry.path);
                       found != release.entries.constEnd()) {
                old = &*found;
            }
            // A patch reference names its base by SHA-256, so a base without one cannot be used.
            // The size limits are tested here, before the cost of rebuilding the base.
            if (old && old->hasSha256 && old->size > 0 && old->size <= kLargestPatchBase &&
                ZstdPatchReaches(old->size, job.entry.size) && !seen.contains(ContentKey(*old))) {
                seen.insert(ContentKey(*old));
                // Index 0 is the release being replaced. Its .bz2 files are removed only at the
                // end of BuildRelease, so a base without a usable pack can still be decoded from
                // them.
                bases.emplace_back(*old, r == 0);
            }
        }
        const File* previous = job.previous;
        // Unchanged content keeps the patches it has: a release that changes nothing changes no line.
        if (previous && previous->hasSha256 && previous->sha256 == job.entry.sha256 && previous->pack) {
            for (const PatchRef& patch : previous->patches) {
                // An old patch must pass the same test as a new one, being smaller than the pack,
                // and its file must still be in the release folder.
                if (patch.patch.size < job.entry.pack->size && ObjectPresent(context.outDir, patch.patch)) {
                    job.entry.patches.push_back(patch);
                }
            }
            // Skips the bases collected above: unchanged content gets no new patches, not even
            // from older releases that held other bytes.
            continue;
        }
        for (auto& [base, fromCurrent] : bases) {
            tasks.push_back({&job, base, fromCurrent, std::nullopt});
        }
    }
    // Largest first, so no core is left with one big patch at the end.
    std::vector<std::size_t> order(tasks.size());
    // Indexes are sorted instead of the tasks, so the tasks keep the release order that the last
    // loop needs. The sort key is the larger of the two sizes: a base of 90 MB with a target of 10
    // MB ranks as 90 MB.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::max(tasks[a].base.size, tasks[a].job->entry.size) >
               std::max(tasks[b].base.size, tasks[b].job->entry.size);
    });
    platform::ParallelFor(order.size(), context.threads, [&](std::size_t k) {
        PatchTask& task = tasks[order[k]];
        const std::optional<std::vector<std::uint8_t>> base =
            RebuildContent(context.outDir, task.base, task.fromCurrent);
        if (!base) {
            return; // that release's files are gone: no patch from it
        }
        const platform::MappedFile content =
            MapFileStart(QString::fromStdString(task.job->source.string()), task.job->entry.size);
        // The source is mapped anew here, after RunJobs has released its own mapping, so it has to
        // be compared with the recorded digest again.
        CheckUnchanged(*task.job, content);
        const std::vector<std::uint8_t> patch =
            ZstdMakePatch(*base, content.Bytes(),
                          PatchLevel(task.base.size, task.job->entry.size, context.options.patchEffort));
        // Tasks exist only for jobs with a pack, so the dereference holds. The comparison is
        // strict: against a pack of 1000 bytes, a patch of 1000 bytes is dropped and one of 999 is
        // staged, provided it is within kLargestPatch.
        if (std::int64_t(patch.size()) < task.job->entry.pack->size &&
            std::int64_t(patch.size()) <= kLargestPatch) {
            task.made = StageObject(context.outDir, patch, ".patch");
        }
    });
    // In the order of the releases, newest base first.
    for (PatchTask& task : tasks) {
        if (task.made) {
            // The reference goes into the manifest entry, the staged object into the list that the
            // commit and the cleanup walk; a patch needs both.
            task.job->entry.patches.push_back({task.base.sha256, task.base.size, task.made->object});
            task.job->stagedPatches.push_back(*task.made);
        }
    }
}

QString Display(const fs::path& path) {
    return QString::fromUtf8(path.string());
}

// The manifest spelling uses backslashes: "bin/a.dll" becomes "bin\a.dll". Old entries are looked
// up by this exact text, so the conversion has to stay the same from one release to the next.
QString ManifestPath(const QString& relative) {
    QString path = relative;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// The suffix is added, not put in place of the extension, so "a.dll" and "a.exe" keep separate
// targets, "a.dll.bz2" and "a.exe.bz2".
fs::path TargetOf(const fs::path& outDir, const QString& relative) {
    return outDir / fs::path((relative + QStringLiteral(".bz2")).toStdString());
}

// The working file lies in the same folder as its target, so the later rename stays within one
// directory and replaces the old file in a single step.
fs::path PartOf(const fs::path& target) {
    fs::path part = target;
    part += ".part";
    return part;
}

double SystemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Called with a folder and O_DIRECTORY, this flushes the folder's own entries, which is what makes
// a rename in it durable. It is best effort: a path that cannot be opened is passed over and the
// result of fsync is not reported.
void SyncPath(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Runs every job on the release's threads; the first error stops the rest and is rethrown.
void RunJobs(std::vector<Job>& jobs, const JobContext& context, ReleaseProgress& progress) {
    try {
        platform::ParallelFor(jobs.size(), context.threads, [&](std::size_t index) {
            Job& job = jobs[index];
            const QString source = QString::fromStdString(job.source.string());
            std::optional<CompressResult> result;
            std::int64_t counted = 0;
            std::atomic<std::int64_t> bytes{0};
            if (job.verifyFirst) {
                // Hashing is tried before compressing because a matching file can keep the .bz2
                // already in the release.
                result = HashSourceFile(source, job.entry.size, bytes);
                counted = bytes.exchange(0);
                progress.bytesDone += counted;
                // On a match the result stays set, both branches below are skipped and
                // `compressed` remains false, so the commit leaves the old .bz2 alone. On a
                // mismatch the reset sends the file on to compression.
                if (result->md5 != job.previous->hash || result->size != job.previous->size) {
                    result.reset();
                }
            }
            // Compression also yields the digests, so a new or changed file is not hashed
            // separately. The other branch serves releases without .bz2 files, where nothing else
            // would compute them.
            if (!result && context.options.WritesBz2()) {
                result = CompressFile(source, QString::fromStdString(PartOf(job.target).string()),
                                      job.entry.size, bytes);
                job.compressed = true;
                progress.bytesDone += bytes.load();
            } else if (!result) {
                result = HashSourceFile(source, job.entry.size, bytes);
                progress.bytesDone += bytes.load();
            }
            job.entry.hash = result->md5;
            job.entry.sha256 = result->sha256;
            job.entry.hasSha256 = true;
            // From here the entry describes the bytes that were read, not the size seen in the
            // folder scan. PackJob checks the source against these values, so it has to come after
            // them.
            job.entry.size = result->size;
            if (context.options.WritesPacks()) {
                PackJob(job, context);
            }
            ++progress.filesDone;
        });
    } catch (const std::exception& e) {
        // Failures of the workers leave as a ReleaseError, the type BuildRelease passes on after
        // its cleanup.
        throw ReleaseError({QString::fromStdString(e.what())});
    }
}

// Cleans up after a failure at any stage up to the commit, so it goes by what each job recorded:
// no flag or staged object means no working file to remove. Removal errors are ignored, since the
// caller is about to report the failure that led here.
void RemovePartFiles(const std::vector<Job>& jobs, const std::vector<StagedObject>& groups) {
    for (const StagedObject& group : groups) {
        DiscardObject(group);
    }
    for (const Job& job : jobs) {
        std::error_code ignored;
        if (job.compressed) {
            fs::remove(PartOf(job.target), ignored);
        }
        if (job.stagedPack) {
            DiscardObject(job.stagedPack->pack);
            DiscardObject(job.stagedPack->index);
        }
        for (const StagedObject& patch : job.stagedPatches) {
            DiscardObject(patch);
        }
    }
}

// Writes the bytes to a new file and syncs it; ReleaseError when that fails.
void WritePart(const fs::path& part, const QByteArray& bytes) {
    // Data is flushed from Qt's buffer and then synced before the caller renames the file, so that
    // the final name does not come to stand for contents that have not reached the disk.
    QFile out(QString::fromStdString(part.string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush() || ::fsync(out.handle()) != 0) {
        // The text is copied before close(), which resets the device's error string.
        const QString why = out.errorString();
        out.close();
        throw ReleaseError({QStringLiteral("cannot write %1: %2").arg(out.fileName(), why)});
    }
    out.close();
}

// Compares by path components, not by text: "/g/ab" relative to "/g/a" is "../ab" and so outside,
// although the strings share a prefix. The folder itself gives "." and counts as inside. Nothing
// is resolved on disk, so both paths must already be canonical.
bool Inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Why a symbolic link below the game folder cannot be released; an empty text for a link to something
// other than a file or folder (skipped like any such file), nothing for a link to a file inside.
std::optional<QString> LinkProblem(const fs::path& link, const fs::path& gameDir, const fs::path& outDir) {
    std::error_code error;
    // canonical() follows a whole chain of links, so the tests below judge the final target and
    // not the first step.
    const fs::path target = fs::canonical(link, error);
    if (error) {
        return QStringLiteral("a symbolic link that loops or leads nowhere");
    }
    if (target != gameDir && !Inside(target, gameDir)) {
        return QStringLiteral("a symbolic link that leads outside GAMEDIR (to %1)").arg(Display(target));
    }
    // OUTDIR can lie inside GAMEDIR, so a target that passed the test above may still be one of
    // the release's own files.
    if (target == outDir || Inside(target, outDir)) {
        return QStringLiteral("a symbolic link into OUTDIR");
    }
    if (fs::is_directory(target, error)) {
        return QStringLiteral("a symbolic link to a folder; only links to files are released");
    }
    if (!fs::is_regular_file(target, error)) {
        return QString();
    }
    return std::nullopt;
}

// Removes folders that the removal of old files left empty, up to the release folder.
void RemoveEmptyFolders(fs::path folder, const fs::path& outDir) {
    std::error_code error;
    // For a file removed from "/r/a/b" with "/r" as the release, this tries "/r/a/b", then "/r/a",
    // and stops at "/r". The length test also ends the climb should the path not pass through
    // outDir, and a folder with something left in it ends it early.
    while (folder != outDir && folder.string().size() > outDir.string().size() &&
           fs::is_empty(folder, error) && !error) {
        if (!fs::remove(folder, error)) {
            return;
        }
        folder = folder.parent_path();
    }
}

} // namespace

ReleaseSummary BuildRelease(const ReleaseOptions& options, const ReleaseEnvironment& environment) {
    std::error_code error;
    const fs::path gameDir = fs::weakly_canonical(fs::path(options.gameDir.toStdString()), error);
    if (error || !fs::is_directory(gameDir)) {
        throw ReleaseError({QStringLiteral("not a folder: %1").arg(options.gameDir)});
    }
    // OUTDIR need not exist yet, which weakly_canonical allows. Resolving it also matters for the
    // folder scan, which recognises the release folder by comparing paths.
    const fs::path outDir = fs::weakly_canonical(fs::path(options.outDir.toStdString()), error);
    if (error || (fs::exists(outDir) && !fs::is_directory(outDir))) {
        throw ReleaseError({QStringLiteral("not a folder: %1").arg(options.outDir)});
    }
    if (outDir == gameDir) {
        throw ReleaseError({QStringLiteral("GAMEDIR and OUTDIR must differ")});
    }

    // A key that cannot sign is found before anything is compressed.
    QByteArray signKey;
    if (!options.signKey.isEmpty()) {
        QFile key(options.signKey);
        if (!key.open(QIODevice::ReadOnly)) {
            throw ReleaseError(
                {QStringLiteral("%1: cannot read: %2").arg(options.signKey, key.errorString())});
        }
        signKey = key.readAll();
        // A trial signature over an empty text shows whether the key is usable; the real one can
        // be made only when the manifest is complete.
        if (!SignManifest(QByteArray(), signKey)) {
            throw ReleaseError({QStringLiteral("%1: not an Ed25519 private key").arg(options.signKey)});
        }
    }

    QStringList problems;
    std::vector<Job> jobs;
    QString selfRelative;
    if (!options.self.isEmpty()) {
        const fs::path self = fs::weakly_canonical(fs::path(options.self.toStdString()), error);
        if (error || !fs::is_regular_file(self)) {
            throw ReleaseError({QStringLiteral("%1: not a file").arg(options.self)});
        }
        if (!IsStampedLauncher(QString::fromStdString(self.string()))) {
            throw ReleaseError(
                {QStringLiteral("%1: not a stamped launcher (it carries no settings); stamp it "
                                "with vendaria-kit first")
                     .arg(options.self)});
        }
        const fs::path inGame = self.lexically_relative(gameDir);
        const bool insideGame = !inGame.empty() && *inGame.begin() != "..";
        // A launcher inside the game folder keeps its relative path, one from elsewhere is
        // released under its bare name: with the game in "/g", "/g/bin/run" gives "bin/run" and
        // "/b/run" gives "run".
        const std::string relative = insideGame ? inGame.generic_string() : self.filename().string();
        if (const QString why = NameProblem(QByteArray::fromStdString(relative)); !why.isEmpty()) {
            throw ReleaseError({QStringLiteral("%1: %2").arg(options.self, why)});
        }
        // The launcher asks for its own file in its code page, which the server's UTF-8 names do not match.
        if (std::any_of(relative.begin(), relative.end(), [](char c) { return (c & 0x80) != 0; })) {
            throw ReleaseError({QStringLiteral("%1: the self-update's path \"%2\" must be plain ASCII: the "
                                               "launcher could not ask for it by a name the server knows")
                                    .arg(options.self, QString::fromStdString(relative))});
        }
        selfRelative = QString::fromStdString(relative);
        Job job;
        job.entry.path = ManifestPath(selfRelative);
        job.entry.hasSha256 = true;
        job.entry.size = std::int64_t(fs::file_size(self, error));
        job.source = self;
        job.target = TargetOf(outDir, selfRelative);
        job.isSelf = true;
        jobs.push_back(job);
    }

    // Every regular file below the game folder, the release folder itself left out.
    QHash<QString, QString> byCaseKey;
    QSet<QString> folders; // every folder the release will hold, relative
    // By default the iterator does not descend into symbolic links to folders. A read error ends
    // the loop, and the test after it turns the error into a problem, so a partly read folder does
    // not become a release.
    for (fs::recursive_directory_iterator it(gameDir, error), end; !error && it != end; it.increment(error)) {
        if (it->path() == outDir) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        fs::path source = it->path();
        if (it->is_symlink(ignored)) {
            const std::optional<QString> why = LinkProblem(source, gameDir, outDir);
            if (why) {
                if (!why->isEmpty()) {
                    problems << QStringLiteral("%1: %2").arg(Display(source.lexically_relative(gameDir)),
                                                             *why);
                }
                continue;
            }
            // The bytes come from the link's target, while the name in the release, taken from
            // it->path() below, stays that of the link.
            source = fs::canonical(source, ignored);
        } else if (!it->is_regular_file(ignored)) {
            continue;
        }
        const std::string relativeBytes = it->path().lexically_relative(gameDir).generic_string();
        const QString shown = Display(it->path().lexically_relative(gameDir));
        if (const QString why = NameProblem(QByteArray::fromStdString(relativeBytes)); !why.isEmpty()) {
            problems << QStringLiteral("%1: %2").arg(shown, why);
            continue;
        }
        const QString relative = QString::fromStdString(relativeBytes);
        // The self file already has its job, so it is left out of the ordinary entries. Without a
        // self file selfRelative is empty and equals no path found here. Excluded files leave
        // before the case check and cannot clash with a released one.
        if (relative == selfRelative || AnyGlobMatches(options.exclude, relative)) {
            continue;
        }
        // "Data/a.txt" and "data/A.txt" can both exist in the game folder but share a key. The
        // first one found is kept in the table, so that the problem can name both.
        const QString key = CaseKey(relative);
        if (const auto other = byCaseKey.constFind(key); other != byCaseKey.constEnd()) {
            problems << QStringLiteral(
                            "%1: differs from %2 only in letter case; the launcher would keep one of "
                            "them")
                            .arg(relative, *other);
            continue;
        }
        byCaseKey.insert(key, relative);
        Job job;
        job.entry.path = ManifestPath(relative);
        job.entry.critical = AnyGlobMatches(options.critical, relative);
        job.entry.once = AnyGlobMatches(options.once, relative);
        job.entry.executable = AnyGlobMatches(options.executable, relative) || HasRunBit(*it);
        job.entry.size = std::int64_t(fs::file_size(source, ignored));
        job.entry.hasSha256 = true; // so the line is measured at its full length
        job.entry.timestamp = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max());
        if (options.WritesPacks()) {
            // Measured with the longest pack and index attributes the entry can get.
            job.entry.pack = ReleaseObject{ReleaseObjectPath(Sha256Bytes{}, ".zst"), 999999999999999, {}};
            job.entry.index = ReleaseObject{ReleaseObjectPath(Sha256Bytes{}, ".idx"), 999999999999999, {}};
            job.entry.group =
                GroupRef{ReleaseObject{ReleaseObjectPath(Sha256Bytes{}, ".zst"), 999999999999999, {}},
                         999999999999999};
        }
        const qsizetype lineLength = ManifestEntryLine(job.entry).size();
        // The measuring values must go again: later steps take a set pack to mean that the content
        // really has one, and a file that gets none would otherwise be listed with it.
        job.entry.pack.reset();
        job.entry.index.reset();
        job.entry.group.reset();
        if (lineLength > kLongestManifestLine) {
            problems
                << QStringLiteral("%1: the path is too long for the launcher's manifest lines").arg(relative);
            continue;
        }
        job.source = source;
        job.target = TargetOf(outDir, relative);
        jobs.push_back(job);
        // Adds each parent folder: "a/b/c.txt" gives "a" and then "a/b". The file's own name is
        // not added.
        for (qsizetype slash = relative.indexOf(QLatin1Char('/')); slash >= 0;
             slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
            folders.insert(relative.left(slash));
        }
    }
    if (error) {
        problems << QStringLiteral("cannot read %1: %2")
                        .arg(options.gameDir, QString::fromStdString(error.message()));
    }
    // A file "x" beside a folder "x.bz2" would need one name for both in the release.
    for (const Job& job : jobs) {
        const QString relative =
            QString::fromStdString(job.target.lexically_relative(outDir).generic_string());
        // With a file "x" and a folder "x.bz2", the target of "x" is "x.bz2", which is in the set;
        // chopping the four characters of ".bz2" gives back "x" for the message.
        if (folders.contains(relative)) {
            problems << QStringLiteral("%1: its compressed file would have the name of the folder %2")
                            .arg(relative.chopped(4), relative);
        }
    }
    if (folders.contains(QStringLiteral("files.xml"))) {
        problems << QStringLiteral("files.xml: a folder of this name would replace the manifest");
    }
    // Problems are collected up to here so that one run reports them together. Nothing has been
    // written to OUTDIR yet.
    if (!problems.isEmpty()) {
        throw ReleaseError(problems);
    }

    const fs::path manifestFile = outDir / "files.xml";
    PreviousRelease previous;
    try {
        previous = ReadPreviousRelease(QString::fromStdString(manifestFile.string()));
    } catch (const std::exception& e) {
        throw ReleaseError({QString::fromUtf8(e.what())});
    }

    ReleaseProgress progress;
    for (Job& job : jobs) {
        // Self is compared with the old self, other files with the old ordinary entries. A file
        // that changes between the two roles has no predecessor and is treated as new.
        const File* old = nullptr;
        if (job.isSelf) {
            old = previous.self && previous.self->path == job.entry.path ? &*previous.self : nullptr;
        } else if (const auto found = previous.entries.constFind(job.entry.path);
                   found != previous.entries.constEnd()) {
            old = &*found;
        }
        job.previous = old;
        // An equal size is only a hint that the file is unchanged, and RunJobs settles it by hash.
        // A different size proves a change, so hashing first would be wasted; without the old .bz2
        // there is nothing to keep.
        job.verifyFirst = options.WritesBz2() && old && old->size == job.entry.size &&
                          fs::is_regular_file(job.target, error);
        progress.bytesTotal += job.entry.size;
    }
    progress.filesTotal = std::int64_t(jobs.size());
    // Largest first, so no core is left with one big file at the end.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.entry.size > b.entry.size; });

    JobContext context{options, outDir, 1, {}};
    context.threads =
        environment.threads > 0 ? environment.threads : std::max(1, int(std::thread::hardware_concurrency()));
    // At least one earlier release is asked for even when no patches are wanted, since its packs
    // can still be reused.
    const std::vector<PreviousRelease> earlier =
        options.WritesPacks() ? EarlierReleases(outDir, previous, std::max(options.patches, 1))
                              : std::vector<PreviousRelease>{};
    for (const PreviousRelease& release : earlier) {
        for (const File& entry : release.entries) {
            if (entry.pack && entry.index && entry.hasSha256) {
                // Equal content in several releases or paths shares one key, and a later insert
                // replaces the earlier one.
                context.knownPacks.insert(ContentKey(entry), entry);
            }
        }
        if (release.self && release.self->pack && release.self->index && release.self->hasSha256) {
            context.knownPacks.insert(ContentKey(*release.self), *release.self);
        }
    }
    std::vector<StagedObject> groups;
    try {
        fs::create_directories(outDir);
        if (options.WritesBz2()) {
            for (const Job& job : jobs) {
                fs::create_directories(job.target.parent_path());
            }
        }
        {
            // The inner scope ends the progress line as soon as RunJobs returns or throws, so its
            // thread is gone before patches are made or an error is reported.
            std::optional<ProgressLine> line;
            if (environment.showProgress) {
                line.emplace(progress);
            }
            RunJobs(jobs, context, progress);
        }
        if (options.WritesPacks() && options.patches > 0) {
            // Takes the first `patches` releases, or fewer when there are not that many: with 2
            // found and 5 wanted, both are used.
            const std::vector<PreviousRelease> bases(
                earlier.begin(),
                earlier.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(earlier.size()), options.patches));
            MakePatches(jobs, bases, context);
        }
        if (options.WritesPacks()) {
            std::vector<GroupMember> members;
            for (Job& job : jobs) {
                if (!job.isSelf && job.entry.pack && job.entry.size <= kLargestGroupMember) {
                    // A pack made in this run still has its working name, as nothing is committed
                    // yet; a reused one is read from its final place.
                    members.push_back({&job.entry, job.stagedPack
                                                       ? job.stagedPack->pack.part
                                                       : outDir / job.entry.pack->path.toStdString()});
                }
            }
            // The jobs are in order of size by now. Sorting by case-folded path, with the exact
            // path deciding ties, gives the groups an order that does not depend on file sizes.
            std::sort(members.begin(), members.end(), [](const GroupMember& a, const GroupMember& b) {
                const int folded = CaseKey(a.entry->path).compare(CaseKey(b.entry->path));
                return folded != 0 ? folded < 0 : a.entry->path < b.entry->path;
            });
            groups = StageGroups(outDir, std::move(members), context.threads);
        }
    } catch (const ReleaseError&) {
        RemovePartFiles(jobs, groups);
        throw;
    } catch (const std::exception& e) {
        RemovePartFiles(jobs, groups);
        throw ReleaseError({QString::fromUtf8(e.what())});
    }

    // New and changed files are newer than anything the release had, so the quick check fetches them.
    const double now = environment.now ? environment.now() : SystemNow();
    // Normally this is the current time. If the clock is behind, say at 1000.0 while the old
    // release has a stamp of 2000.0, the next double above 2000.0 is used instead.
    const double fresh =
        std::max(now, std::nextafter(previous.newestTimestamp, std::numeric_limits<double>::infinity()));
    ReleaseSummary summary;
    std::optional<File> self;
    std::vector<File> entries;
    for (Job& job : jobs) {
        // A file newly marked executable (or no longer) is fetched again, so launchers set its run bit.
        const bool same = job.previous && job.previous->hash == job.entry.hash &&
                          job.previous->size == job.entry.size &&
                          job.previous->executable == job.entry.executable;
        job.entry.timestamp =
            job.isSelf ? 0
                       : std::bit_cast<std::uint64_t>(same ? TimestampValue(job.previous->timestamp) : fresh);
        // A zero stamp is not carried over: the unchanged file gets the fresh one now and keeps it
        // in later releases.
        if (same && job.previous->timestamp == 0 && !job.isSelf) {
            job.entry.timestamp = std::bit_cast<std::uint64_t>(fresh);
        }
        (job.compressed || job.packed ? summary.compressed : summary.unchanged)++;
        if (job.isSelf) {
            self = job.entry;
        } else {
            entries.push_back(job.entry);
        }
    }
    // Undoes the order by size, so the manifest lists files by path and a changed size does not
    // move a line.
    std::sort(entries.begin(), entries.end(), [](const File& a, const File& b) {
        const int folded = CaseKey(a.path).compare(CaseKey(b.path));
        return folded != 0 ? folded < 0 : a.path < b.path;
    });
    summary.entries = int(entries.size()) + (self ? 1 : 0);

    // A signed release is strictly newer than the one it replaces, so launchers can refuse older ones.
    std::uint64_t released = 0;
    QByteArray signature;
    if (!signKey.isEmpty()) {
        // The same rule as for file stamps: the clock decides unless it is not ahead of the old
        // release time, in which case the next larger double is taken. The bits of that double are
        // what the manifest stores.
        released = std::bit_cast<std::uint64_t>(
            std::max(now, std::nextafter(std::bit_cast<double>(previous.released),
                                         std::numeric_limits<double>::infinity())));
        // The signature covers the exact bytes of the document, so self, entries and released must
        // not change between this call and the one that builds the document to be written.
        const std::optional<QByteArray> made =
            SignManifest(ManifestDocument(self, entries, released), signKey);
        if (!made) {
            RemovePartFiles(jobs, groups);
            throw ReleaseError({QStringLiteral("%1: signing failed").arg(options.signKey)});
        }
        signature = *made;
    }

    // Every .bz2, pack, index and patch goes into place before the manifest that names it, the signature
    // right after it.
    const QByteArray document = ManifestDocument(self, entries, released);
    try {
        for (const Job& job : jobs) {
            if (job.compressed) {
                fs::rename(PartOf(job.target), job.target);
            }
            if (job.stagedPack) {
                // Reused packs have no staged object and are already in place, so the commit deals
                // with this run's files alone.
                CommitObject(outDir, job.stagedPack->pack);
                CommitObject(outDir, job.stagedPack->index);
            }
            for (const StagedObject& patch : job.stagedPatches) {
                CommitObject(outDir, patch);
            }
        }
        for (const StagedObject& group : groups) {
            CommitObject(outDir, group);
        }
        const fs::path signatureFile = outDir / "files.xml.sig";
        WritePart(PartOf(manifestFile), document);
        if (!signature.isEmpty()) {
            WritePart(PartOf(signatureFile), signature);
        }
        // Syncs the release folder before the manifest takes its name, and again after the renames
        // below.
        SyncPath(outDir, O_RDONLY | O_DIRECTORY);
        fs::rename(PartOf(manifestFile), manifestFile);
        if (!signature.isEmpty()) {
            fs::rename(PartOf(signatureFile), signatureFile);
        } else {
            // A signature of an earlier manifest would only make keyed launchers refuse this one.
            fs::remove(signatureFile, error);
        }
        SyncPath(outDir, O_RDONLY | O_DIRECTORY);
    } catch (const fs::filesystem_error& e) {
        RemovePartFiles(jobs, groups);
        // The overload with an error code does not throw, so the cleanup cannot replace the
        // failure being reported.
        fs::remove(PartOf(manifestFile), error);
        fs::remove(PartOf(outDir / "files.xml.sig"), error);
        throw ReleaseError({QString::fromUtf8(e.what())});
    } catch (const ReleaseError&) {
        RemovePartFiles(jobs, groups);
        fs::remove(PartOf(manifestFile), error);
        fs::remove(PartOf(outDir / "files.xml.sig"), error);
        throw;
    }

    if (options.WritesPacks()) {
        try {
            // The new manifest is already in place here, so a failure becomes a warning: throwing
            // would report a finished release as failed.
            KeepManifest(outDir, document);
        } catch (const std::exception& e) {
            summary.warnings << QStringLiteral("the release is in place, but later ones will have no patches "
                                               "from it: %1")
                                    .arg(QString::fromUtf8(e.what()));
        }
    }

    // Only now may the files the old manifest named go (with no .bz2 in this release, every one of them).
    QSet<QString> kept;
    for (const Job& job : jobs) {
        if (options.WritesBz2()) {
            // Without .bz2 files the set stays empty, and the loop below then removes the .bz2 of
            // every old entry whose name is acceptable.
            kept.insert(QString::fromStdString(job.target.string()));
        }
    }
    std::vector<QString> gone;
    for (const File& old : std::as_const(previous.entries)) {
        gone.push_back(old.path);
    }
    if (previous.self) {
        gone.push_back(previous.self->path);
    }
    for (QString path : gone) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (NameProblem(path.toUtf8()).size() != 0) {
            continue; // never follow a path from an old manifest out of the release
        }
        const fs::path target = TargetOf(outDir, path);
        // An old "bin\a.dll" becomes "bin/a.dll" and then the target "bin/a.dll.bz2" in the
        // release folder. If a job of this release has the same target, the file stays, whether it
        // was rewritten or kept.
        if (kept.contains(QString::fromStdString(target.string()))) {
            continue;
        }
        // True only when a file was there and has been removed, so entries whose .bz2 was already
        // missing do not raise the count.
        if (fs::remove(target, error)) {
            ++summary.removed;
            RemoveEmptyFolders(target.parent_path(), outDir);
        }
    }
    if (options.prune > 0) {
        // Comes after the new manifest is in place and the patches are made, so pruning cannot
        // take away a base that this run still needed.
        summary.pruned = PruneRelease(outDir, options.prune);
    }
    return summary;
}
