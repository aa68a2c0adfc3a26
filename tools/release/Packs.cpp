/*
 * Writes packs, indexes and other content-named objects into the release folder, and reads them
 * back to verify them or to rebuild a file. Writing has two steps: StagePack and StageObject leave
 * synced files under working names, and CommitObject renames them to the name made from their
 * SHA-256 while DiscardObject drops them. The reading functions take their facts from the manifest
 * entry, walk a pack by adding up the chunk lengths in its index, and compare the hashes of what
 * they decode.
 */
#include "tools/release/Packs.h"

#include "codec/FastCdc.h"
#include "codec/Zstd.h"
#include "formats/PackIndex.h"
#include "platform/Digest.h"
#include "platform/ParallelFor.h"

#include <bzlib.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The error number is passed by value because building the message could change errno.
[[noreturn]] void ThrowIo(const char* what, const fs::path& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

using platform::Digest;
using platform::Sha256Of;

// A digest step is not expected to fail; should it, the release stops.
void Checked(bool ok) {
    if (!ok) {
        throw std::runtime_error("a digest step failed");
    }
}

// Atomic because objects are staged from several threads at once; the process id in the name
// separates runs that share a folder.
std::atomic<unsigned> stagedCounter{0};

// A working name in z/ that no other object, run or thread uses.
fs::path WorkingName(const fs::path& outDir, const char* extension) {
    // The name lies in the folder of the final object, so committing is a rename within one
    // directory. The third .zst of process 4711 is ".4711-3.zst.part", which can't be mistaken for
    // a content name.
    return outDir / kObjectFolder /
           ("." + std::to_string(::getpid()) + "-" + std::to_string(++stagedCounter) + extension + ".part");
}

// A file being written, owned by its descriptor. Close must be called for the data to count as
// stored; the destructor merely releases the descriptor when an exception cuts the writing short.
class OutFile {
public:
    explicit OutFile(fs::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            ThrowIo("cannot create", path_, errno);
        }
    }
    ~OutFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    void Write(std::span<const std::uint8_t> bytes) {
        const std::uint8_t* data = bytes.data();
        std::size_t size = bytes.size();
        // write may take fewer bytes than offered, or be interrupted by a signal before it takes
        // any; both cases go round again with what is left.
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ThrowIo("cannot write", path_, errno);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void Close() {
        const int fd = fd_;
        // Cleared first, so the destructor does not close the same number again, which might by
        // then belong to a file of another thread.
        fd_ = -1;
        // Synced before the caller can rename the file, so write errors that show up late stop the
        // release instead of leaving a content name with missing data.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            ThrowIo("cannot write", path_, errno);
        }
    }

private:
    fs::path path_;
    // -1 when no file is open.
    int fd_ = -1;
};

std::optional<QByteArray> ReadFile(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// A view without a copy: the array must outlive the span and stay unchanged.
std::span<const std::uint8_t> AsBytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

QString Hex(std::span<const std::uint8_t> digest) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex());
}

// Why a release path cannot be read as part of the release: it leaves it, by its name or by a link.
std::optional<QString> OutsideProblem(const fs::path& outDir, const QString& relative) {
    // Normalising first means that testing the first element is enough: "z/../../x" becomes "../x"
    // and is refused, while "z/../files.xml" becomes "files.xml" and passes.
    const fs::path path = fs::path(relative.toStdString()).lexically_normal();
    if (relative.isEmpty() || path.is_absolute() || (!path.empty() && *path.begin() == "..")) {
        return QStringLiteral("%1: the path leaves the release").arg(relative);
    }
    std::error_code error;
    const fs::path root = fs::canonical(outDir, error);
    // canonical follows every link, so a link inside the release that points elsewhere shows its
    // real target here. It also fails for a path that doesn't exist, hence "missing".
    const fs::path real = fs::canonical(outDir / path, error);
    if (error) {
        return QStringLiteral("%1: missing").arg(relative);
    }
    const fs::path inside = real.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") {
        return QStringLiteral("%1: a link to %2, outside the release")
            .arg(relative, QString::fromStdString(real.string()));
    }
    return std::nullopt;
}

// The problems of one content-named file: where it lies, its size, its SHA-256.
QStringList ObjectProblems(const fs::path& outDir, const ReleaseObject& object) {
    if (const std::optional<QString> outside = OutsideProblem(outDir, object.path)) {
        return {*outside};
    }
    std::error_code error;
    const fs::path path = outDir / object.path.toStdString();
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || !fs::is_regular_file(path, error)) {
        return {QStringLiteral("%1: not a file").arg(object.path)};
    }
    // The size must agree before the file is mapped, because the mapping takes its length from the
    // manifest and reading past the real end of the file would kill the process.
    if (size != std::uintmax_t(object.size)) {
        return {
            QStringLiteral("%1: %2 bytes, the manifest says %3").arg(object.path).arg(size).arg(object.size)};
    }
    const platform::MappedFile file = MapFileStart(QString::fromStdString(path.string()), object.size);
    if (Sha256Of(file.Bytes()) != object.sha256) {
        return {QStringLiteral("%1: SHA-256 differs").arg(object.path)};
    }
    return {};
}

} // namespace

platform::MappedFile MapFileStart(const QString& path, std::int64_t size) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowIo("cannot open", name.toStdString(), errno);
    }
    std::optional<platform::MappedFile> mapped = platform::MappedFile::ForRead(fd, size);
    // Saved at once, since close may overwrite errno before the message is made.
    const int error = errno;
    ::close(fd);
    if (!mapped) {
        ThrowIo("cannot map", name.toStdString(), error);
    }
    return std::move(*mapped);
}

// The same level whatever the size; StagePack uses it for all chunks of a pack.
int PackLevel(std::int64_t) {
    return 14;
}

// Level 19 is used on request or when the larger of the two files is at most 1 MiB, otherwise 12.
// A base of 900 KiB with a target of 2 MiB gets 12 unless the effort is Best.
int PatchLevel(std::int64_t baseSize, std::int64_t targetSize, PatchEffort effort) {
    return effort == PatchEffort::Best || std::max(baseSize, targetSize) <= (1 << 20) ? 19 : 12;
}

// Compresses each chunk into a frame of its own, so a chunk can be fetched and decoded alone.
// `sha256` must be the hash of `content`: it goes into the index as given, and PackProblems later
// compares it with the entry.
StagedPack StagePack(const fs::path& outDir, std::span<const std::uint8_t> content, const Sha256Bytes& sha256,
                     int threads) {
    fs::create_directories(outDir / kObjectFolder);
    const std::vector<std::uint32_t> lengths = FastCdcChunks(content, kPackChunking);
    PackIndex index;
    index.minSize = kPackChunking.minSize;
    index.averageSize = kPackChunking.averageSize;
    index.maxSize = kPackChunking.maxSize;
    index.fileSize = content.size();
    index.sha256 = sha256;
    index.chunks.resize(lengths.size());
    // Start of each chunk in the content, worked out beforehand so that threads can take chunks in
    // any order: lengths 5, 7 and 3 give 0, 5 and 12.
    std::vector<std::size_t> offsets(lengths.size());
    for (std::size_t i = 1; i < lengths.size(); ++i) {
        offsets[i] = offsets[i - 1] + lengths[i - 1];
    }

    StagedPack staged;
    staged.pack.part = WorkingName(outDir, ".zst");
    try {
        OutFile out(staged.pack.part);
        Digest packDigest(Digest::Kind::Sha256);
        const int level = PackLevel(std::int64_t(content.size()));
        // Batches keep memory to a few MiB of frames while every thread has chunks to compress.
        const std::size_t batch = std::size_t(std::max(1, threads)) * 16;
        // The slots are reused from batch to batch. With 4 threads a batch is 64 chunks, so 150
        // chunks go in rounds of 64, 64 and 22.
        std::vector<std::vector<std::uint8_t>> frames(batch);
        for (std::size_t first = 0; first < lengths.size(); first += batch) {
            const std::size_t count = std::min(batch, lengths.size() - first);
            // Each call writes its own frame slot and its own index entry, which were allocated
            // beforehand, so no lock is needed.
            platform::ParallelFor(count, threads, [&](std::size_t k) {
                const std::size_t i = first + k;
                const auto chunk = content.subspan(offsets[i], lengths[i]);
                frames[k] = ZstdCompressFrame(chunk, level);
                index.chunks[i] = {lengths[i], std::uint32_t(frames[k].size()), Sha256Of(chunk)};
            });
            // Frames are written and hashed in chunk order on the calling thread. The index stores
            // lengths but no positions, so readers would decode the wrong bytes if this order
            // changed.
            for (std::size_t k = 0; k < count; ++k) {
                out.Write(frames[k]);
                Checked(packDigest.Update(frames[k].data(), frames[k].size()));
            }
        }
        out.Close();
        Checked(packDigest.Final(staged.pack.object.sha256));
        staged.pack.object.size = std::int64_t(index.PackSize());
        staged.pack.object.path = ReleaseObjectPath(staged.pack.object.sha256, ".zst");
        const QByteArray indexBytes = SerializePackIndex(index);
        // Staged last, because the index needs the compressed length of every chunk. If this
        // fails, the catch below removes the finished pack, so a pack isn't left behind without
        // its index.
        staged.index = StageObject(outDir, AsBytes(indexBytes), ".idx");
    } catch (...) {
        DiscardObject(staged.pack);
        throw;
    }
    return staged;
}

// On failure the working file is removed and the exception passed on; on success the caller owns
// it and must commit or discard it.
StagedObject StageObject(const fs::path& outDir, std::span<const std::uint8_t> bytes, const char* extension) {
    fs::create_directories(outDir / kObjectFolder);
    StagedObject staged;
    staged.part = WorkingName(outDir, extension);
    try {
        OutFile out(staged.part);
        out.Write(bytes);
        out.Close();
    } catch (...) {
        DiscardObject(staged);
        throw;
    }
    staged.object.sha256 = Sha256Of(bytes);
    staged.object.size = std::int64_t(bytes.size());
    staged.object.path = ReleaseObjectPath(staged.object.sha256, extension);
    return staged;
}

void CommitObject(const fs::path& outDir, const StagedObject& staged) {
    // The name follows from the content, so a file of that name and size is taken as the same
    // object and the new copy is dropped. One of another size is replaced by the rename.
    if (ObjectPresent(outDir, staged.object)) {
        DiscardObject(staged);
        return;
    }
    fs::rename(staged.part, outDir / staged.object.path.toStdString());
}

// Does nothing for an object that was not staged. Errors are ignored because this runs in catch
// blocks, where a second exception would hide the first.
void DiscardObject(const StagedObject& staged) {
    std::error_code ignored;
    if (!staged.part.empty()) {
        fs::remove(staged.part, ignored);
    }
}

bool ObjectPresent(const fs::path& outDir, const ReleaseObject& object) {
    std::error_code error;
    const fs::path path = outDir / object.path.toStdString();
    // symlink_status does not follow links, so a link counts as absent. The last test of `error`
    // matters because a failed file_size returns the largest value, which a size of -1 would equal
    // after the cast. The content isn't read here; ObjectProblems does that.
    return fs::is_regular_file(fs::symlink_status(path, error)) && !error &&
           fs::file_size(path, error) == std::uintmax_t(object.size) && !error;
}

// Tries the pack first, then the .bz2 when `bz2` is set. The content is returned only if it has
// the entry's SHA-256, so an entry without one yields nothing.
std::optional<std::vector<std::uint8_t>> RebuildContent(const fs::path& outDir, const File& entry, bool bz2) {
    // bzlib counts lengths in unsigned int, which sets the upper limit.
    if (!entry.hasSha256 || entry.size < 0 || entry.size > std::int64_t(UINT_MAX)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> content(std::size_t(entry.size));
    if (entry.pack && entry.index && ObjectPresent(outDir, *entry.pack) &&
        ObjectPresent(outDir, *entry.index)) {
        try {
            const std::optional<QByteArray> indexBytes = ReadFile(outDir / entry.index->path.toStdString());
            PackIndex index;
            if (indexBytes && ParsePackIndex(*indexBytes, index) &&
                index.fileSize == std::uint64_t(entry.size)) {
                const platform::MappedFile pack =
                    MapFileStart(QString::fromStdString((outDir / entry.pack->path.toStdString()).string()),
                                 entry.pack->size);
                std::size_t in = 0;
                std::size_t out = 0;
                // The index must account for exactly the mapped bytes before any slice is taken
                // from the pack.
                bool whole = index.PackSize() == pack.Bytes().size();
                for (const PackChunk& chunk : index.chunks) {
                    if (!whole) {
                        break;
                    }
                    whole = ZstdDecodeFrame(pack.Bytes().subspan(in, chunk.compressedLength),
                                            std::span(content).subspan(out, chunk.rawLength))
                                .empty();
                    in += chunk.compressedLength;
                    out += chunk.rawLength;
                }
                if (whole && Sha256Of(content) == entry.sha256) {
                    return content;
                }
            }
        } catch (const std::exception&) {
            // Not to be rebuilt from here; the .bz2 may still serve.
        }
    }
    // An empty file is not rebuilt from a .bz2.
    if (!bz2 || entry.size == 0) {
        return std::nullopt;
    }
    QString relative = entry.path;
    // Manifest paths use backslashes: "Data\a.txt" is looked for as "Data/a.txt.bz2".
    relative.replace(u'\\', u'/');
    relative += QStringLiteral(".bz2");
    if (OutsideProblem(outDir, relative)) {
        return std::nullopt;
    }
    std::optional<QByteArray> compressed = ReadFile(outDir / relative.toStdString());
    if (!compressed || compressed->size() > qsizetype(UINT_MAX)) {
        return std::nullopt;
    }
    // Goes in as the room available and comes back as the bytes decoded. A stream that is too long
    // fails in bzlib, and one that is too short is caught by the length test below. Whatever a
    // failed pack left in `content` is overwritten.
    unsigned int length = static_cast<unsigned int>(content.size());
    const int result =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(content.data()), &length, compressed->data(),
                                   static_cast<unsigned int>(compressed->size()), 0, 0);
    if (result != BZ_OK || length != content.size() || Sha256Of(content) != entry.sha256) {
        return std::nullopt;
    }
    return content;
}

// The entry must have both a pack and an index. Checks go from cheap to costly, and a stage that
// finds problems ends the work where the next stage relies on it.
QStringList PackProblems(const fs::path& outDir, const File& entry) {
    QStringList problems = ObjectProblems(outDir, *entry.pack) + ObjectProblems(outDir, *entry.index);
    if (!problems.isEmpty()) {
        return problems;
    }
    const QString& name = entry.pack->path;
    const std::optional<QByteArray> indexBytes = ReadFile(outDir / entry.index->path.toStdString());
    PackIndex index;
    if (!indexBytes) {
        return {QStringLiteral("%1: cannot read").arg(entry.index->path)};
    }
    if (const PackIndexParseResult parsed = ParsePackIndex(*indexBytes, index); !parsed) {
        return {QStringLiteral("%1: %2").arg(entry.index->path, parsed.message)};
    }
    if (index.fileSize != std::uint64_t(entry.size)) {
        problems << QStringLiteral("%1: a file of %2 bytes, the entry has %3")
                        .arg(entry.index->path)
                        .arg(index.fileSize)
                        .arg(entry.size);
    }
    if (!entry.hasSha256 || index.sha256 != entry.sha256) {
        problems << QStringLiteral("%1: not the entry's SHA-256").arg(entry.index->path);
    }
    if (index.PackSize() != std::uint64_t(entry.pack->size)) {
        problems << QStringLiteral("%1: chunks of %2 bytes, the pack has %3")
                        .arg(entry.index->path)
                        .arg(index.PackSize())
                        .arg(entry.pack->size);
    }
    // The chunk walk below slices the pack by the index, which makes sense only when their sizes
    // agree.
    if (!problems.isEmpty()) {
        return problems;
    }
    const platform::MappedFile pack =
        MapFileStart(QString::fromStdString((outDir / name.toStdString()).string()), entry.pack->size);
    // Both digests run over the decoded chunks in file order, so the whole file is verified with
    // one decoded chunk in memory at a time.
    Digest md5(Digest::Kind::Md5);
    Digest sha256(Digest::Kind::Sha256);
    std::vector<std::uint8_t> chunk;
    std::size_t in = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const PackChunk& c = index.chunks[i];
        chunk.resize(c.rawLength);
        const std::string why = ZstdDecodeFrame(pack.Bytes().subspan(in, c.compressedLength), chunk);
        in += c.compressedLength;
        if (!why.empty()) {
            // The first bad chunk ends the check, since the digests of the whole file could no
            // longer match.
            return {QStringLiteral("%1: chunk %2: %3").arg(name).arg(i).arg(QString::fromStdString(why))};
        }
        if (Sha256Of(chunk) != c.sha256) {
            return {QStringLiteral("%1: chunk %2: SHA-256 differs from the index").arg(name).arg(i)};
        }
        Checked(md5.Update(chunk.data(), chunk.size()) && sha256.Update(chunk.data(), chunk.size()));
    }
    platform::Md5Bytes md5Digest{};
    platform::Sha256Bytes sha256Digest{};
    Checked(md5.Final(md5Digest) && sha256.Final(sha256Digest));
    if (md5Digest != entry.hash) {
        problems << QStringLiteral("%1: MD5 differs").arg(name);
    }
    if (sha256Digest != entry.sha256) {
        problems << QStringLiteral("%1: SHA-256 differs").arg(name);
    }
    return problems;
}

// Without a base, only the stored patch object is checked; with one, the patch is applied and must
// give the entry's file.
QStringList PatchProblems(const fs::path& outDir, const File& entry, const PatchRef& patch,
                          const std::optional<std::vector<std::uint8_t>>& base) {
    QStringList problems = ObjectProblems(outDir, patch.patch);
    if (!problems.isEmpty() || !base) {
        return problems;
    }
    const QString& name = patch.patch.path;
    // Tested before applying, so that a wrong base is reported as such and not as a broken patch.
    if (base->size() != std::size_t(patch.baseSize) || Sha256Of(*base) != patch.baseSha256) {
        return {QStringLiteral("%1: the base is not %2").arg(name, Hex(patch.baseSha256))};
    }
    const platform::MappedFile bytes =
        MapFileStart(QString::fromStdString((outDir / name.toStdString()).string()), patch.patch.size);
    // The output buffer has the size the entry states; a negative size is taken as 0 rather than
    // turning into a huge allocation.
    std::vector<std::uint8_t> out(std::size_t(std::max<std::int64_t>(entry.size, 0)));
    const std::string why = ZstdApplyPatch(*base, bytes.Bytes(), out);
    if (!why.empty()) {
        return {QStringLiteral("%1: applied to %2: %3")
                    .arg(name, Hex(patch.baseSha256), QString::fromStdString(why))};
    }
    if (Sha256Of(out) != entry.sha256) {
        return {QStringLiteral("%1: applied to %2, gives other bytes than the entry's")
                    .arg(name, Hex(patch.baseSha256))};
    }
    return {};
}
