#include "engine/zstd/PackFetch.h"

#include "codec/FastCdc.h"
#include "codec/Zstd.h"
#include "codec/ZstdFrameDecoder.h"
#include "engine/bz2/ResumeSidecar.h"
#include "engine/transfer/SpeedMeter.h"
#include "engine/transfer/Transfer.h"
#include "engine/zstd/ChunkPlan.h"
#include "formats/Manifest.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/MappedFile.h"
#include "platform/ParallelFor.h"
#include "platform/SupportLog.h"

#include <QCryptographicHash>
#include <QHash>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <span>
#include <thread>
#include <utility>

namespace {

using platform::Sha256Of;

// An index is 40 bytes per chunk of at least 16 KiB: this bounds one of a file of tens of gigabytes.
constexpr std::int64_t kLargestIndex = 256 * 1024 * 1024;
// A small file comes by its group only up to this size: it is decoded in memory. The release tool groups
// files up to 256 KiB; this leaves room for another tool's choice and bounds what a manifest can ask.
constexpr std::int64_t kLargestGroupMember = 4 * 1024 * 1024;

// A fresh working file of `size` bytes, written at any offset; nothing is left when it cannot be made.
platform::FileHandle CreateSized(const QString& path, std::int64_t size) {
    const platform::FileHandle out = platform::CreateFreshFile(path);
    if (out != platform::kInvalidFile && !platform::ResizeFile(out, size)) {
        platform::CloseFile(out);
        platform::RemoveFile(path);
        return platform::kInvalidFile;
    }
    return out;
}

// Where each chunk's frame starts in the pack and its bytes in the file; one entry more than chunks.
struct Offsets {
    std::vector<std::int64_t> pack;
    std::vector<std::int64_t> raw;
    explicit Offsets(const PackIndex& index) {
        pack.reserve(index.chunks.size() + 1);
        raw.reserve(index.chunks.size() + 1);
        std::int64_t p = 0, r = 0;
        for (const PackChunk& chunk : index.chunks) {
            pack.push_back(p);
            raw.push_back(r);
            p += chunk.compressedLength;
            r += chunk.rawLength;
        }
        pack.push_back(p);
        raw.push_back(r);
    }
};

// The chunks of a local file, cut and hashed here: the file was changed since its index was kept, or none
// was. Read window by window, never mapped, so a file another program cuts meanwhile gives nothing rather
// than a signal; hashing runs on every core.
std::optional<std::vector<PackChunk>> ChunksOfLocalFile(const QString& path, int threads) {
    const std::optional<platform::FileStamp> before = platform::StampOf(path);
    const platform::FileHandle in = before ? platform::OpenFileForReadNoFollow(path) : platform::kInvalidFile;
    if (in == platform::kInvalidFile)
        return std::nullopt;
    // A chunk is cut from at least its maximum of bytes, or the rest of the file.
    std::vector<std::uint8_t> window(std::size_t(8 << 20) + kPackChunking.maxSize);
    std::vector<PackChunk> chunks;
    std::size_t held = 0;
    std::int64_t readTo = 0;
    bool end = false;
    while (!end || held > 0) {
        if (!end) {
            const auto want = static_cast<std::int64_t>(window.size() - held);
            const std::int64_t n = platform::ReadFileAt(in, window.data() + held, want, readTo);
            if (n < 0) {
                platform::CloseFile(in);
                return std::nullopt;
            }
            end = n < want;
            held += static_cast<std::size_t>(n);
            readTo += n;
        }
        std::vector<std::size_t> starts;
        std::size_t at = 0;
        while (at < held && (end || held - at >= kPackChunking.maxSize)) {
            starts.push_back(at);
            at += FastCdcCut(std::span<const std::uint8_t>(window.data() + at, held - at), kPackChunking);
        }
        starts.push_back(at);
        const std::size_t first = chunks.size();
        chunks.resize(first + starts.size() - 1);
        // Up to 16 threads, and only where there are chunks enough to share.
        const int count = starts.size() > 16 ? std::clamp(threads, 1, 16) : 1;
        platform::ParallelFor(starts.size() - 1, count, [&](std::size_t i) {
            PackChunk& chunk = chunks[first + i];
            chunk.rawLength = static_cast<std::uint32_t>(starts[i + 1] - starts[i]);
            chunk.sha256 = Sha256Of(window.data() + starts[i], chunk.rawLength);
        });
        std::memmove(window.data(), window.data() + at, held - at);
        held -= at;
    }
    platform::CloseFile(in);
    // Changed while it was read: its chunks are of no known content.
    const std::optional<platform::FileStamp> after = platform::StampOf(path);
    if (!after || after->size != before->size || after->modifiedNs != before->modifiedNs ||
        readTo != before->size)
        return std::nullopt;
    return chunks;
}

} // namespace

QString IndexFolderFor(const QString& stateFile) {
    const QString disk = platform::DiskPath(stateFile);
    return disk.left(disk.lastIndexOf(u'/') + 1) + QStringLiteral(".vendaria-indexes/");
}

QString KeptIndexPath(const QString& indexFolder, const QString& path) {
    const QByteArray key = QCryptographicHash::hash(FoldedPath(path).toUtf8(), QCryptographicHash::Sha256);
    return indexFolder + QString::fromLatin1(key.toHex()) + QStringLiteral(".idx");
}

std::optional<PackIndex> ReadKeptIndex(const QString& indexFolder, const QString& path) {
    // Only a folder of ours holds our indexes: a link there may lead anywhere.
    const std::optional<platform::FileStamp> file = platform::StampOf(path);
    if (!file || !platform::IsOwnFolder(indexFolder))
        return std::nullopt;
    platform::FileStamp index;
    const std::optional<QByteArray> bytes = platform::ReadOwnFile(
        KeptIndexPath(indexFolder, path),
        std::min<std::int64_t>(kLargestIndex, static_cast<std::int64_t>(LargestPackIndex(file->size))),
        &index);
    // The index is kept after its file is in place: a file changed later is newer than it.
    PackIndex parsed;
    if (!bytes || file->modifiedNs > index.modifiedNs || !ParsePackIndex(*bytes, parsed) ||
        parsed.fileSize != static_cast<std::uint64_t>(file->size))
        return std::nullopt;
    return parsed;
}

bool KeepIndex(const QString& indexFolder, const QString& path, const QByteArray& indexBytes) {
    const QString parent = indexFolder.left(indexFolder.lastIndexOf(u'/', -2) + 1);
    return platform::CreateDirectories(parent) && platform::MakeOwnFolder(indexFolder) &&
           platform::WriteOwnFile(KeptIndexPath(indexFolder, path), indexBytes);
}

bool PackFetch::Eligible(const File& entry) {
    return entry.pack && entry.index && entry.hasSha256 && entry.size > 0 && IsGamePath(entry.path) &&
           entry.path != platform::ExecutableName() && platform::ReplaceBlocker(entry.path) == 0;
}

// How one request's body reaches its reader: with the pack offset of its first byte, known once the reply's
// status and Content-Range have come.
struct PackFetch::Impl {
    using Body = std::function<bool(std::int64_t offset, const char* data, std::size_t length)>;

    enum class Got {
        Whole,   // the body came to its end, or the reader had all it wanted
        Refused, // another status, or a range other than the one asked for
        Failed,  // the transfer failed (cut, silent past the limit, stopped)
    };

    Impl(RunView& view, TransferPool& transferPool, QString base, QSet<QString> released, QString indexes,
         PackFetchOptions fetchOptions)
        : run(view), pool(transferPool), transfer(transferPool), address(std::move(base)),
          releasedPaths(std::move(released)), indexFolder(std::move(indexes)), options(fetchOptions) {
        if (options.threads <= 0)
            options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // Each decoder holds a few MiB of frames under way: this keeps a request's memory bounded on any
        // machine, and more threads gain nothing against the network.
        options.threads = std::min(options.threads, 16);
    }

    RunView& run;
    TransferPool& pool;
    Transfer transfer;
    QString address;
    QSet<QString> releasedPaths;
    QString indexFolder;
    PackFetchOptions options;
    PackTally* tally = nullptr;
    // The release's objects stalled or could not be reached: the rest of the run goes to .bz2 at once.
    bool unreachable = false;
    // The last reply that failed, and why the entry under way would go back to the .bz2 route.
    TransferReply lastFailed;
    std::optional<PackFallback> failure;

    // One request under way: its transfer, where its body goes, and where its reply stands.
    struct Request {
        Impl* impl = nullptr;
        Transfer* transfer = nullptr;
        Body body;
        std::int64_t position = -1; // pack offset of the next byte; -1 before the first
        bool satisfied = false;
    };
    // The further handles of ranges fetched side by side; their connections are the pool's.
    std::vector<std::unique_ptr<Transfer>> side;

    // The chunks the folder holds, from the kept indexes of the release's files: read once a run, and kept
    // up to date as files are placed (the chunks each path gave, to drop when the path gets new bytes).
    std::optional<ChunkStore> folderStore;
    QHash<QString, std::vector<ChunkDigest>> storedByPath;

    // Progress of the step: bytes of files done before this one, the one's bytes so far (any thread).
    std::int64_t stepTotal = 0;
    std::int64_t doneBefore = 0;
    std::atomic<std::int64_t> fileDone{0};
    std::int64_t fileSize = -1;
    std::int64_t received = 0;
    SpeedMeter meter;

    // The status, step and bars of a file that starts to come.
    void ShowFile(const File& entry, FileRoute route) {
        run.Status(RunStatus::Downloading, entry.path);
        run.Step(RunStep::File, entry.path, route);
        fileSize = entry.size;
        fileDone = 0;
        run.Progress(RunProgress{RunProgress::Phase::Fetch, 0, entry.size, doneBefore, stepTotal, received},
                     true);
    }

    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<Request*>(self);
        Impl& impl = *request.impl;
        const std::size_t length = size * count;
        if (impl.run.StopRequested())
            return 0;
        // The transfer took the reply's status and range already: a whole object or the range asked for.
        if (request.position < 0)
            request.position = request.transfer->BodyStart();
        const std::int64_t offset = request.position;
        request.position += static_cast<std::int64_t>(length);
        impl.received += static_cast<std::int64_t>(length);
        if (impl.tally != nullptr)
            impl.tally->bytesFetched += static_cast<std::int64_t>(length);
        if (!request.body(offset, data, length)) {
            request.satisfied = true;
            return 0;
        }
        impl.ShowProgress(false);
        return length;
    }

    // Prepares a GET of a release object on the request's transfer, bytes [from, to] (to < 0: to its end;
    // from 0 and to < 0: no range asked). False when no transfer handle can be made, or when the release's
    // objects proved unreachable.
    bool Start(Request& request, const QString& path, std::int64_t from, std::int64_t to, Body reader) {
        Transfer& t = *request.transfer;
        // Not even the same file's next object waits out another silence.
        if (unreachable || (!t.Exists() && !t.Create()))
            return false;
        TransferRequest asked;
        asked.address = platform::ToAnsi(address) + Escape(path.toUtf8()).replace("%2F", "/");
        if (from > 0 || to >= 0)
            asked.range = ByteRange{from, to};
        t.Reset();
        t.Prepare(std::move(asked), WriteCallback, &request);
        request.impl = this;
        request.body = std::move(reader);
        request.position = -1;
        request.satisfied = false;
        return true;
    }

    // How a request that ended with this reply went.
    Got Outcome(Request& request, const TransferReply& reply) {
        request.body = nullptr;
        if (request.satisfied || reply.Ok())
            return Got::Whole;
        lastFailed = reply;
        // A server silent past the limit, or not reached at all, does no better for the next file.
        if ((reply.kind == ReplyKind::Stalled || reply.kind == ReplyKind::ConnectFailed) &&
            !run.StopRequested())
            unreachable = true;
        return reply.kind == ReplyKind::RefusedRange || reply.kind == ReplyKind::HttpError ? Got::Refused
                                                                                           : Got::Failed;
    }

    // GET of a release object on the run's own handle, bytes [from, to] as Start takes them.
    Got Get(const QString& path, std::int64_t from, std::int64_t to, Body reader) {
        Request request;
        request.transfer = &transfer;
        if (!Start(request, path, from, to, std::move(reader)))
            return Got::Failed;
        std::exception_ptr pending;
        return Outcome(request, transfer.Perform(pending));
    }

    // The entry under way goes back for this reason (the last one set is the one kept).
    void Fail(FallbackReason reason) { failure = PackFallback{QString(), reason, ReplyKind::Ok, 0}; }
    void FailByReply() {
        if (lastFailed.kind != ReplyKind::Ok)
            failure = PackFallback{QString(), FallbackReason::Reply, lastFailed.kind, lastFailed.status};
        else
            Fail(unreachable ? FallbackReason::Unreachable : FallbackReason::Reply);
    }

    // A whole object into memory, checked against the manifest's size and SHA-256.
    std::optional<QByteArray> GetObject(const ReleaseObject& object, std::int64_t limit) {
        if (object.size > limit)
            return std::nullopt;
        QByteArray bytes;
        Got got = Got::Failed;
        int retries = 0;
        do {
            bytes.clear();
            got = Get(object.path, 0, -1, [&](std::int64_t offset, const char* data, std::size_t length) {
                if (offset != bytes.size() || bytes.size() + static_cast<qsizetype>(length) > object.size)
                    return false;
                bytes.append(data, static_cast<qsizetype>(length));
                return true;
            });
        } while (got != Got::Whole && !unreachable && pool.Retry(lastFailed, Route::Zstd, retries));
        if (got != Got::Whole) {
            FailByReply();
            return std::nullopt;
        }
        if (bytes.size() != object.size ||
            Sha256Of(bytes.constData(), static_cast<std::size_t>(bytes.size())) != object.sha256) {
            Fail(FallbackReason::DigestMismatch);
            return std::nullopt;
        }
        return bytes;
    }

    void ShowProgress(bool all) {
        const std::int64_t file = fileDone.load();
        RunProgress progress{RunProgress::Phase::Fetch, file,      fileSize,
                             doneBefore + file,         stepTotal, received};
        if (const auto speed = meter.Sample(received))
            progress.speed = *speed;
        run.Progress(progress, all);
    }

    // --- The folder's chunks.

    const ChunkStore& FolderStore(const QStringList& folderPaths) {
        if (!folderStore) {
            folderStore.emplace();
            for (const QString& path : folderPaths) {
                if (std::optional<PackIndex> kept = ReadKeptIndex(indexFolder, path))
                    Remember(path, kept->chunks);
            }
        }
        return *folderStore;
    }

    void Remember(const QString& path, const std::vector<PackChunk>& chunks) {
        AddToStore(*folderStore, path, chunks);
        std::vector<ChunkDigest>& digests = storedByPath[path];
        for (const PackChunk& chunk : chunks)
            digests.push_back(chunk.sha256);
    }

    // The file at `path` now holds other bytes: its old chunks are no longer there, its new ones (when
    // known) are.
    void Replaced(const QString& path, const std::vector<PackChunk>* chunks) {
        if (!folderStore)
            return; // read when first needed, from the indexes kept by then
        for (const ChunkDigest& digest : storedByPath.take(path)) {
            const auto found = folderStore->find(digest);
            if (found != folderStore->end() && found->second.path == path)
                folderStore->erase(found);
        }
        if (chunks != nullptr)
            Remember(path, *chunks);
    }

    // Requests side by side over `count` connections of the run kept alive from file to file: `send`
    // prepares connection k's next request (false: none), `ended` learns how each went; a first request
    // that cannot go counts as failed.
    void SideBySide(std::size_t count, const std::function<bool(std::size_t, Request&)>& send,
                    const std::function<void(std::size_t, Got)>& ended) {
        while (side.size() + 1 < count)
            side.push_back(std::make_unique<Transfer>(pool));
        std::vector<Request> requests(count);
        std::vector<Transfer*> transfers;
        for (std::size_t k = 0; k < count; ++k) {
            requests[k].transfer = k == 0 ? &transfer : side[k - 1].get();
            if (!send(k, requests[k])) {
                ended(k, Got::Failed);
                break;
            }
            transfers.push_back(requests[k].transfer);
        }
        if (transfers.empty())
            return;
        pool.Perform(transfers, [&](Transfer& t, const TransferReply& reply) {
            const auto k = static_cast<std::size_t>(std::find(transfers.begin(), transfers.end(), &t) -
                                                    transfers.begin());
            ended(k, Outcome(requests[k], reply));
            return send(k, requests[k]);
        });
    }

    // --- Small files by their groups.

    // Whether the entry comes by its group: a small file whose pack is no larger than its bytes can
    // compress to, and no patch from the local file that would cost less than the pack.
    bool ByGroupPays(const File& entry) const {
        if (!entry.group || entry.size > kLargestGroupMember ||
            static_cast<std::uint64_t>(entry.pack->size) >
                ZstdFramesBound(static_cast<std::uint64_t>(entry.size),
                                static_cast<std::uint64_t>(entry.size) / kPackChunking.minSize + 1))
            return false;
        for (const PatchRef& patch : entry.patches) {
            if (patch.patch.size + options.requestCost < entry.pack->size) {
                const std::optional<platform::FileStamp> local = platform::StampOf(entry.path);
                if (local && local->size == patch.baseSize)
                    return false;
            }
        }
        return true;
    }

    // One request's share of a group: members whose packs lie close together in the object.
    struct GroupRun {
        QString object;
        std::int64_t from = 0; // the first byte of the first member
        std::int64_t to = 0;   // one past the last member's
        std::vector<std::size_t> members;
    };

    // The members' packs by ranges of their groups, runs closer than the merge gap as one request, side by
    // side over a few connections. Each member is decoded in memory, checked against the entry's SHA-256,
    // written beside and placed as it completes. Returns the members that did not come, for the other
    // ways.
    std::vector<File> ByGroups(const std::vector<File>& members) {
        std::vector<std::size_t> order(members.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const GroupRef& x = *members[a].group;
            const GroupRef& y = *members[b].group;
            return x.object.path != y.object.path ? x.object.path < y.object.path : x.offset < y.offset;
        });
        std::vector<GroupRun> runs;
        for (const std::size_t i : order) {
            const File& entry = members[i];
            const std::int64_t start = entry.group->offset;
            const std::int64_t end = start + entry.pack->size;
            GroupRun* last = runs.empty() ? nullptr : &runs.back();
            if (last != nullptr && last->object == entry.group->object.path && start >= last->to &&
                start - last->to <= options.mergeGap) {
                last->to = end;
                last->members.push_back(i);
            } else {
                runs.push_back(GroupRun{entry.group->object.path, start, end, {i}});
            }
        }

        std::vector<bool> placed(members.size(), false);
        // Where one reply stands: the run it answers, the member under way and its pack's bytes so far.
        struct Cursor {
            const GroupRun* run = nullptr;
            std::size_t next = 0;
            std::vector<std::uint8_t> pack;
        };
        auto readerFor = [&](Cursor& c) -> Body {
            return [&](std::int64_t offset, const char* data, std::size_t length) {
                std::int64_t at = offset;
                while (length > 0 && c.next < c.run->members.size()) {
                    const File& entry = members[c.run->members[c.next]];
                    const std::int64_t start = entry.group->offset;
                    const std::int64_t end = start + entry.pack->size;
                    const std::int64_t expected = start + static_cast<std::int64_t>(c.pack.size());
                    std::size_t take = 0;
                    if (at < expected) {
                        // Before the member (a whole object answered to a range, or the gap between two).
                        take = static_cast<std::size_t>(
                            std::min<std::int64_t>(expected - at, static_cast<std::int64_t>(length)));
                    } else if (at > expected) {
                        return false; // a reply that skips bytes is of no use
                    } else {
                        take = static_cast<std::size_t>(
                            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(length)));
                        c.pack.insert(c.pack.end(), data, data + take);
                        if (static_cast<std::int64_t>(c.pack.size()) == entry.pack->size) {
                            placed[c.run->members[c.next]] = PlaceMember(entry, c.pack);
                            c.pack.clear();
                            ++c.next;
                        }
                    }
                    at += static_cast<std::int64_t>(take);
                    data += take;
                    length -= take;
                }
                return c.next < c.run->members.size();
            };
        };

        std::size_t next = 0;
        std::vector<Cursor> cursors(
            std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options.connections)), runs.size()));
        SideBySide(
            cursors.size(),
            [&](std::size_t k, Request& request) {
                if (run.StopRequested() || next >= runs.size())
                    return false;
                const GroupRun& r = runs[next++];
                cursors[k] = Cursor{&r, 0, {}};
                return Start(request, r.object, r.from, r.to - 1, readerFor(cursors[k]));
            },
            [&](std::size_t k, Got got) {
                // A group that cannot be reached makes every further request wait in vain (Start refuses
                // them); one refused or cut leaves its members to their own packs.
                if (got != Got::Whole && !run.StopRequested() && cursors[k].run != nullptr)
                    platform::SupportLog::Write(
                        QStringLiteral("pack route: group %1 %2")
                            .arg(cursors[k].run->object,
                                 got == Got::Refused ? QStringLiteral("refused") : QStringLiteral("failed")));
            });
        std::vector<File> left;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!placed[i])
                left.push_back(members[i]);
        }
        return left;
    }

    // A member's pack has come whole: decoded, checked, written beside and placed. False leaves it to the
    // other ways.
    bool PlaceMember(const File& entry, const std::vector<std::uint8_t>& pack) {
        ShowFile(entry, FileRoute::Pack);
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(entry.size));
        const std::string problem = ZstdDecodeFrames(pack, raw);
        if (!problem.empty() || Sha256Of(raw.data(), raw.size()) != entry.sha256) {
            Log(entry, QStringLiteral("its pack in group %1 gives other bytes%2")
                           .arg(entry.group->object.path,
                                problem.empty() ? QString()
                                                : QStringLiteral(": ") + QString::fromStdString(problem)));
            return false;
        }
        const WorkingNames names = WorkingNamesFor(entry.path, releasedPaths);
        const platform::FileHandle out = platform::CreateFreshFile(names.part);
        if (out == platform::kInvalidFile)
            return false;
        const bool written = platform::WriteFileAt(out, raw.data(), entry.size, 0);
        if (!Close(out, names.part, entry, written))
            return false;
        if (!platform::ReplaceFile(names.part, entry.path)) {
            Log(entry, QStringLiteral("cannot rename: error %1").arg(platform::LastError()));
            platform::RemoveFile(names.part);
            return false;
        }
        DropPartial(entry);
        platform::RemoveFile(names.sidecar);
        platform::RemoveFile(KeptIndexPath(indexFolder, entry.path));
        Replaced(entry.path, nullptr);
        ++tally->grouped;
        fileDone = entry.size;
        ShowProgress(true);
        doneBefore += entry.size;
        fileDone = 0;
        run.FileDone(FileReport{entry, FileRoute::Pack, entry.pack ? entry.pack->size : 0, true});
        return true;
    }

    // --- The ways, each true when the working file holds the entry's content.

    // The patch whose base is the local file, read into memory (a mapping of a file another program cuts
    // would end the process), applied into a mapping of the working file; the result checked by the entry's
    // SHA-256.
    bool ByPatch(const File& entry, const WorkingNames& names) {
        const std::optional<platform::FileStamp> local = platform::StampOf(entry.path);
        if (!local || local->size > kLargestPatchBase)
            return false;
        std::vector<const PatchRef*> candidates;
        for (const PatchRef& patch : entry.patches) {
            if (patch.baseSize == local->size && patch.patch.size <= kLargestPatch)
                candidates.push_back(&patch);
        }
        if (candidates.empty())
            return false;
        const platform::FileHandle in = platform::OpenFileForReadNoFollow(entry.path);
        if (in == platform::kInvalidFile)
            return false;
        std::vector<std::uint8_t> base(static_cast<std::size_t>(local->size));
        char beyond = 0;
        // Exactly the size it had: a file that shrank or grew meanwhile is no known base.
        const bool read = platform::ReadFileAt(in, base.data(), local->size, 0) == local->size &&
                          platform::ReadFileAt(in, &beyond, 1, local->size) == 0;
        platform::CloseFile(in);
        if (!read)
            return false;
        const std::span<const std::uint8_t> baseBytes(base.data(), base.size());
        const Sha256Bytes baseSha = Sha256Of(baseBytes.data(), baseBytes.size());
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const PatchRef* p) { return p->baseSha256 == baseSha; });
        if (found == candidates.end())
            return false;
        const std::optional<QByteArray> patch = GetObject((*found)->patch, kLargestPatch);
        if (!patch) {
            if (failure && failure->reason == FallbackReason::DigestMismatch)
                Fail(FallbackReason::PatchFailed);
            Log(entry, QStringLiteral("patch %1 not usable").arg((*found)->patch.path));
            return false;
        }
        const platform::FileHandle out = platform::CreateFreshFile(names.part);
        if (out == platform::kInvalidFile)
            return false;
        bool right = false;
        {
            std::optional<platform::MappedFile> target = platform::MappedFile::ForWrite(out, entry.size);
            if (target) {
                const std::span<std::uint8_t> outBytes(reinterpret_cast<std::uint8_t*>(target->Data()),
                                                       static_cast<std::size_t>(target->Size()));
                const std::string problem =
                    ZstdApplyPatch(baseBytes,
                                   std::span(reinterpret_cast<const std::uint8_t*>(patch->constData()),
                                             static_cast<std::size_t>(patch->size())),
                                   outBytes);
                right = problem.empty() && Sha256Of(outBytes.data(), outBytes.size()) == entry.sha256;
                if (!right)
                    Fail(FallbackReason::PatchFailed);
                if (!right)
                    Log(entry,
                        QStringLiteral("patch %1 gives other bytes%2")
                            .arg((*found)->patch.path,
                                 problem.empty() ? QString()
                                                 : QStringLiteral(": ") + QString::fromStdString(problem)));
            }
        }
        fileDone = right ? entry.size : 0;
        return Close(out, names.part, entry, right);
    }

    // The chunks the folder holds, copied and checked; the others fetched by ranges. False when the folder
    // holds nothing of the file, or a range fails: the whole pack is then cheaper or the way left.
    bool ByChunks(const File& entry, const PackIndex& index, const WorkingNames& names,
                  const QStringList& folderPaths) {
        const ChunkStore& store = FolderStore(folderPaths);
        // The chunks most likely to be wanted go first: what a cut pack of this very index left (the file's
        // first chunks), then the file's own old place.
        ChunkStore mine;
        if (const std::size_t held = PartialChunks(entry, index); held > 0) {
            AddToStore(mine, PartialNames(entry).part,
                       std::vector<PackChunk>(index.chunks.begin(),
                                              index.chunks.begin() + static_cast<std::ptrdiff_t>(held)));
        } else {
            DropPartial(entry);
        }
        if (platform::StampOf(entry.path)) {
            std::optional<PackIndex> own = ReadKeptIndex(indexFolder, entry.path);
            std::optional<std::vector<PackChunk>> chunks =
                own ? std::optional(std::move(own->chunks)) : ChunksOfLocalFile(entry.path, options.threads);
            if (chunks)
                AddToStore(mine, entry.path, *chunks);
        }
        if (store.empty() && mine.empty())
            return false;
        const ChunkPlan plan = PlanChunks(index.chunks, mine, store, options.mergeGap);
        const bool reusesAny =
            std::any_of(plan.reuse.begin(), plan.reuse.end(), [](const auto& r) { return r.has_value(); });
        if (!reusesAny || !ChunksPayOff(plan, options.requestCost))
            return false;

        const platform::FileHandle out = CreateSized(names.part, entry.size);
        if (out == platform::kInvalidFile)
            return false;
        const Offsets offsets(index);
        std::vector<bool> needed(index.chunks.size(), false);
        std::map<QString, platform::FileHandle> sources;
        std::vector<std::uint8_t> buffer;
        std::int64_t reused = 0;
        for (std::size_t i = 0; i < index.chunks.size(); ++i) {
            if (!plan.reuse[i]) {
                needed[i] = true;
                continue;
            }
            const PackChunk& chunk = index.chunks[i];
            auto source = sources.find(plan.reuse[i]->path);
            if (source == sources.end())
                source =
                    sources
                        .emplace(plan.reuse[i]->path, platform::OpenFileForReadNoFollow(plan.reuse[i]->path))
                        .first;
            buffer.resize(chunk.rawLength);
            // A chunk that is no longer what its index said is fetched instead.
            const bool copied = source->second != platform::kInvalidFile &&
                                platform::ReadFileAt(source->second, buffer.data(), chunk.rawLength,
                                                     plan.reuse[i]->offset) == chunk.rawLength &&
                                Sha256Of(buffer.data(), buffer.size()) == chunk.sha256;
            if (!copied) {
                needed[i] = true;
                continue;
            }
            if (!platform::WriteFileAt(out, buffer.data(), chunk.rawLength, offsets.raw[i])) {
                for (auto& [path, handle] : sources)
                    platform::CloseFile(handle);
                return Close(out, names.part, entry, false);
            }
            reused += chunk.rawLength;
            fileDone += chunk.rawLength;
        }
        for (auto& [path, handle] : sources) {
            if (handle != platform::kInvalidFile)
                platform::CloseFile(handle);
        }
        tally->bytesReused += reused;
        ShowProgress(true);
        const bool right = FetchSparse(entry, index, offsets, needed, out);
        return Close(out, names.part, entry, right);
    }

    // The marked chunks by ranges of the pack, decoded and checked here one by one (they are few, or the
    // whole pack would have been asked for). The first range goes alone: a server that answers it with the
    // whole pack is read once, to its end, for every chunk still wanted. The others go over a few
    // connections side by side, so a far server's round trips overlap.
    bool FetchSparse(const File& entry, const PackIndex& index, const Offsets& offsets,
                     std::vector<bool>& needed, platform::FileHandle out) {
        const std::vector<PackRange> ranges = RangesFor(index.chunks, needed, options.mergeGap);
        std::vector<std::uint8_t> raw;
        bool corrupt = false;
        bool diskFailed = false;
        bool failed = false;
        auto wantedFrom = [&](std::size_t from) {
            return std::find(needed.begin() + static_cast<std::ptrdiff_t>(from), needed.end(), true) !=
                   needed.end();
        };
        // Where one reply stands: the frame its body is in, and that frame's bytes so far.
        struct Cursor {
            std::size_t at = 0;
            std::vector<std::uint8_t> frame;
        };
        auto readerFor = [&](Cursor& c) -> Body {
            return [&](std::int64_t offset, const char* data, std::size_t length) {
                if (failed)
                    return false; // another reply went wrong: this one is of no more use
                std::int64_t cursor = offset;
                if (c.at >= index.chunks.size() || offsets.pack[c.at] > cursor)
                    c.at = 0;
                while (length > 0) {
                    while (c.at < index.chunks.size() && offsets.pack[c.at + 1] <= cursor)
                        ++c.at;
                    if (c.at >= index.chunks.size())
                        return false; // past the pack's end
                    const std::size_t at = c.at;
                    const std::int64_t end = offsets.pack[at + 1];
                    const std::size_t take = static_cast<std::size_t>(
                        std::min<std::int64_t>(static_cast<std::int64_t>(length), end - cursor));
                    if (needed[at]) {
                        if (cursor == offsets.pack[at])
                            c.frame.clear();
                        if (static_cast<std::int64_t>(c.frame.size()) == cursor - offsets.pack[at])
                            c.frame.insert(c.frame.end(), data, data + take);
                        if (static_cast<std::int64_t>(c.frame.size()) == end - offsets.pack[at]) {
                            const PackChunk& chunk = index.chunks[at];
                            raw.resize(chunk.rawLength);
                            if (!ZstdDecodeFrame(c.frame, raw).empty() ||
                                Sha256Of(raw.data(), raw.size()) != chunk.sha256) {
                                corrupt = true;
                                return false;
                            }
                            if (!platform::WriteFileAt(out, raw.data(), chunk.rawLength, offsets.raw[at])) {
                                diskFailed = true;
                                return false;
                            }
                            needed[at] = false;
                            fileDone += chunk.rawLength;
                            c.frame.clear();
                        }
                    }
                    cursor += static_cast<std::int64_t>(take);
                    data += take;
                    length -= take;
                }
                // The whole pack instead of a range: read on only while something is still wanted.
                return wantedFrom(c.at);
            };
        };
        auto wanted = [&](const PackRange& range) {
            return std::any_of(needed.begin() + static_cast<std::ptrdiff_t>(range.firstChunk),
                               needed.begin() + static_cast<std::ptrdiff_t>(range.endChunk),
                               [](bool b) { return b; });
        };
        std::size_t next = 0; // the next range to ask for
        // Past the ranges that came with a whole pack answered to an earlier one.
        auto skipDone = [&] {
            while (next < ranges.size() && !wanted(ranges[next]))
                ++next;
        };
        auto wentWrong = [&](Got got) {
            if (corrupt || diskFailed || got != Got::Whole || run.StopRequested())
                failed = true;
            return failed;
        };

        skipDone();
        if (next < ranges.size()) {
            Cursor cursor;
            cursor.at = ranges[next].firstChunk;
            const PackRange& range = ranges[next++];
            if (wentWrong(Get(entry.pack->path, range.offset, range.offset + range.length - 1,
                              readerFor(cursor)))) {
                LogRangeFailure(entry, corrupt, diskFailed);
                return false;
            }
        }
        skipDone();
        const std::size_t connections = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(1, options.connections)), ranges.size() - next);
        if (connections > 0) {
            std::vector<Cursor> cursors(connections);
            SideBySide(
                connections,
                // Sends the next wanted range on connection k; false when none is left or it cannot go.
                [&](std::size_t k, Request& request) {
                    skipDone();
                    if (failed || next >= ranges.size())
                        return false;
                    const PackRange& range = ranges[next++];
                    cursors[k].at = range.firstChunk;
                    cursors[k].frame.clear();
                    return Start(request, entry.pack->path, range.offset, range.offset + range.length - 1,
                                 readerFor(cursors[k]));
                },
                [&](std::size_t, Got got) { wentWrong(got); });
            if (failed) {
                LogRangeFailure(entry, corrupt, diskFailed);
                return false;
            }
        }
        return !wantedFrom(0);
    }

    void LogRangeFailure(const File& entry, bool corrupt, bool disk) {
        if (disk)
            Fail(FallbackReason::DiskFailure);
        else if (corrupt)
            Fail(FallbackReason::DigestMismatch);
        else
            FailByReply();
        Log(entry, corrupt ? QStringLiteral("a chunk of %1 is damaged").arg(entry.pack->path)
                           : QStringLiteral("range of %1 failed").arg(entry.pack->path));
    }

    // The whole pack from the first chunk not yet written, decoded on every core, each chunk checked on the
    // worker that decoded it. A cut reply continues from the last whole chunk while each try moves on.
    // A reply cut for good, or a stop, keeps what came for the next start.
    bool ByPack(const File& entry, const PackIndex& index, const WorkingNames& names) {
        const WorkingNames partial = PartialNames(entry);
        platform::RemoveFile(partial.sidecar);
        const platform::FileHandle out = CreateSized(partial.part, entry.size);
        if (out == platform::kInvalidFile) {
            Fail(FallbackReason::DiskFailure);
            return false;
        }
        const Offsets offsets(index);
        std::vector<ZstdFrameSize> frames;
        frames.reserve(index.chunks.size());
        for (const PackChunk& chunk : index.chunks)
            frames.push_back(ZstdFrameSize{chunk.compressedLength, chunk.rawLength});

        struct Writer : ZstdChunkConsumer {
            platform::FileHandle file;
            const Offsets& offsets;
            std::atomic<std::int64_t>& done;
            bool failed = false;
            Writer(platform::FileHandle f, const Offsets& o, std::atomic<std::int64_t>& d)
                : file(f), offsets(o), done(d) {}
            bool Chunk(std::size_t frame, const char* data, std::size_t length) override {
                if (!platform::WriteFileAt(file, data, static_cast<std::int64_t>(length),
                                           offsets.raw[frame])) {
                    failed = true;
                    return false;
                }
                done += static_cast<std::int64_t>(length);
                return true;
            }
        } writer(out, offsets, fileDone);

        std::size_t first = 0;
        fileDone = 0;
        int retries = 0;
        while (first < frames.size()) {
            ZstdDecoderOptions decoding;
            decoding.threads = options.threads;
            decoding.firstFrame = first;
            decoding.checkChunk = [&index](std::size_t frame, const char* data, std::size_t length) {
                return Sha256Of(data, length) == index.chunks[frame].sha256;
            };
            decoding.abandonWait = [this] { return run.StopRequested(); };
            ZstdFrameDecoder decoder(frames, writer, decoding);
            const std::int64_t from = offsets.pack[first];
            bool pushFailed = false;
            const Got got = Get(
                entry.pack->path, from, -1, [&](std::int64_t offset, const char* data, std::size_t length) {
                    // A whole pack answered to a range: its bytes before the range are passed over.
                    if (offset < from) {
                        const std::int64_t skip =
                            std::min<std::int64_t>(from - offset, static_cast<std::int64_t>(length));
                        data += skip;
                        length -= static_cast<std::size_t>(skip);
                    }
                    if (length > 0 && !decoder.Push(data, length)) {
                        pushFailed = true;
                        return false;
                    }
                    return true;
                });
            const ZstdResult result = decoder.Finish();
            if (got == Got::Whole && !pushFailed && result.status == ZstdStatus::Ok)
                return Close(out, partial.part, entry, true) &&
                       platform::ReplaceFile(partial.part, names.part);
            const std::size_t reached = first + result.framesDelivered;
            if (run.StopRequested() && !writer.failed && result.status != ZstdStatus::Corrupt)
                return Keep(out, entry, offsets, reached);
            if (writer.failed || got == Got::Refused || result.status == ZstdStatus::Corrupt ||
                result.status == ZstdStatus::ExtraInput) {
                if (writer.failed)
                    Fail(FallbackReason::DiskFailure);
                else if (got == Got::Refused)
                    FailByReply();
                else
                    Fail(FallbackReason::DigestMismatch);
                Log(entry, QStringLiteral("pack %1 not usable: %2")
                               .arg(entry.pack->path,
                                    result.status == ZstdStatus::Corrupt
                                        ? QStringLiteral("chunk %1 damaged").arg(result.failedFrame)
                                        : QStringLiteral("reply refused")));
                // The chunks that came are checked: a server that will not go on leaves them for later.
                const bool damaged = writer.failed || result.status == ZstdStatus::Corrupt ||
                                     result.status == ZstdStatus::ExtraInput;
                return damaged ? Close(out, partial.part, entry, false) : Keep(out, entry, offsets, first);
            }
            // A reply that came to its end short of the pack was cut all the same.
            TransferReply seen = lastFailed;
            if (got == Got::Whole) {
                seen = TransferReply();
                seen.kind = ReplyKind::Cut;
            }
            if (reached > first)
                retries = 0;
            if (unreachable || !pool.Retry(seen, Route::Zstd, retries)) {
                lastFailed = seen;
                FailByReply();
                first = reached;
                break;
            }
            Log(entry,
                QStringLiteral("pack %1 cut at chunk %2, continued").arg(entry.pack->path).arg(reached));
            first = reached;
        }
        return Keep(out, entry, offsets, first);
    }

    // Closes a pack's working file that holds the first `chunks` chunks: kept for a later start when that
    // is worth it, else removed. False, as the way did not bring the file.
    bool Keep(platform::FileHandle out, const File& entry, const Offsets& offsets, std::size_t chunks) {
        platform::CloseFile(out);
        if (offsets.raw[chunks] >= kSmallestPartial)
            KeepPartial(entry, chunks);
        else
            DropPartial(entry);
        return false;
    }

    // Closes the working file `path`: a right one keeps it for placing, a wrong one is removed.
    bool Close(platform::FileHandle out, const QString& path, const File& entry, bool right) {
        if (right && entry.executable && !platform::MakeExecutable(out))
            platform::SupportLog::Write(QStringLiteral("cannot make %1 executable: error %2")
                                            .arg(entry.path)
                                            .arg(platform::LastError()));
        platform::CloseFile(out);
        if (!right)
            platform::RemoveFile(path);
        return right;
    }

    // --- What a cut pack leaves for a later run: its working file, apart from the other ways' so they
    // cannot take it ("NAME.zst"'s working names), and a record of the index and the chunks it holds.

    WorkingNames PartialNames(const File& entry) const {
        return WorkingNamesFor(entry.path + QStringLiteral(".zst"), releasedPaths);
    }

    // The chunks of the index a kept partial pack holds from the start; 0 when none is kept for this index.
    std::size_t PartialChunks(const File& entry, const PackIndex& index) {
        const WorkingNames partial = PartialNames(entry);
        const std::optional<platform::FileStamp> part = platform::StampOf(partial.part);
        const std::optional<QList<QByteArray>> record = ReadWorkingRecord(partial.sidecar, kWay, entry, 2);
        if (!part || !record || part->size != entry.size || (*record)[0] != IndexKey(entry))
            return 0;
        bool ok = false;
        const qulonglong count = (*record)[1].toULongLong(&ok);
        return ok && count <= index.chunks.size() ? static_cast<std::size_t>(count) : 0;
    }

    // The index the chunks were counted by.
    static QByteArray IndexKey(const File& entry) {
        return QByteArray(reinterpret_cast<const char*>(entry.index->sha256.data()), 32).toHex();
    }

    void KeepPartial(const File& entry, std::size_t chunks) {
        if (WriteWorkingRecord(PartialNames(entry).sidecar, kWay, entry,
                               {IndexKey(entry), QByteArray::number(qulonglong(chunks))}))
            Log(entry, QStringLiteral("%1 chunks kept for the next start").arg(chunks));
        else
            platform::RemoveFile(PartialNames(entry).part);
    }

    void DropPartial(const File& entry) {
        const WorkingNames partial = PartialNames(entry);
        platform::RemoveFile(partial.sidecar);
        platform::RemoveFile(partial.part);
    }

    static constexpr char kWay[] = "pack";
    // Less than this is fetched again sooner than it is checked.
    static constexpr std::int64_t kSmallestPartial = 1024 * 1024;

    void Log(const File& entry, const QString& what) {
        platform::SupportLog::Write(QStringLiteral("pack route, %1: %2").arg(entry.path, what));
    }
};

void PackFetch::ImplDelete::operator()(Impl* impl) const {
    delete impl;
}

PackFetch::PackFetch(RunView& run, TransferPool& pool, QString address, QSet<QString> releasedPaths,
                     QString indexFolder, PackFetchOptions options)
    : run_(run), impl_(new Impl(run, pool, std::move(address), std::move(releasedPaths),
                                std::move(indexFolder), options)) {
    impl_->tally = &tally_;
}

PackFetch::~PackFetch() = default;

void PackFetch::FellBack(const File& entry, PackFallback why) {
    why.path = entry.path;
    platform::SupportLog::Write(QStringLiteral("pack route, %1: left for .bz2: %2%3")
                                    .arg(entry.path, QLatin1String(FallbackReasonName(why.reason)))
                                    .arg(why.reason == FallbackReason::Reply
                                             ? QStringLiteral(" (%1, status %2)")
                                                   .arg(QLatin1String(ReplyKindName(why.reply)))
                                                   .arg(why.status)
                                             : QString()));
    tally_.fellBack.push_back(std::move(why));
}

const char* FallbackReasonName(FallbackReason reason) {
    switch (reason) {
    case FallbackReason::Reply:
        return "reply";
    case FallbackReason::BadIndex:
        return "bad index";
    case FallbackReason::DigestMismatch:
        return "digest mismatch";
    case FallbackReason::PatchFailed:
        return "patch failed";
    case FallbackReason::Unreachable:
        return "route unreachable";
    case FallbackReason::DiskFailure:
        return "disk failure";
    }
    return "?";
}

void PackFetch::Forget(const std::vector<File>& entries) {
    for (const File& entry : entries) {
        if (Eligible(entry))
            impl_->DropPartial(entry);
    }
}

namespace {

FileRoute RouteOf(PackWay way) {
    switch (way) {
    case PackWay::Patch:
        return FileRoute::Patch;
    case PackWay::Chunks:
        return FileRoute::Chunks;
    case PackWay::Pack:
        break;
    }
    return FileRoute::Pack;
}

} // namespace

std::vector<File> PackFetch::Bring(std::vector<File> entries) {
    std::vector<File> left;
    Impl& impl = *impl_;
    impl.stepTotal = 0;
    for (const File& entry : entries) {
        if (Eligible(entry))
            impl.stepTotal += entry.size;
    }
    if (impl.stepTotal == 0)
        return entries;
    impl.doneBefore = 0;
    impl.fileSize = -1;
    impl.meter.Restart(impl.received);
    run_.Step(RunStep::Fetching);
    RunProgress start{RunProgress::Phase::Fetch, -1, -1, 0, impl.stepTotal, impl.received};
    start.speed = RunProgress::kSpeedRestarted;
    run_.Progress(start, true);
    // Small files first, many to a request; what does not come that way goes on below, one by one.
    {
        std::vector<File> members;
        std::vector<File> others;
        for (File& entry : entries)
            (Eligible(entry) && impl.ByGroupPays(entry) ? members : others).push_back(std::move(entry));
        if (!members.empty()) {
            std::vector<File> notPlaced = impl.ByGroups(members);
            others.insert(others.end(), std::make_move_iterator(notPlaced.begin()),
                          std::make_move_iterator(notPlaced.end()));
        }
        entries = std::move(others);
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const File& entry = entries[k];
        if (run_.StopRequested() || impl.unreachable) {
            if (impl.unreachable && !run_.StopRequested()) {
                tally_.leftForBz2 += static_cast<int>(entries.size() - k);
                for (std::size_t j = k; j < entries.size(); ++j) {
                    if (Eligible(entries[j]))
                        FellBack(entries[j], PackFallback{{}, FallbackReason::Unreachable, ReplyKind::Ok, 0});
                }
            }
            left.insert(left.end(), entries.begin() + static_cast<std::ptrdiff_t>(k), entries.end());
            break;
        }
        if (!Eligible(entry)) {
            left.push_back(entry);
            continue;
        }
        impl.ShowFile(entry, entry.patches.empty() ? FileRoute::Chunks : FileRoute::Patch);
        const std::int64_t receivedBefore = impl.received;
        impl.failure.reset();
        impl.lastFailed = TransferReply();
        const WorkingNames names = WorkingNamesFor(entry.path, impl.releasedPaths);
        std::optional<PackWay> way;
        QByteArray indexBytes;
        std::optional<PackIndex> placedIndex;
        if (impl.ByPatch(entry, names)) {
            way = PackWay::Patch;
        } else if (std::optional<QByteArray> bytes = impl.GetObject(
                       *entry.index,
                       std::min<std::int64_t>(kLargestIndex,
                                              static_cast<std::int64_t>(LargestPackIndex(entry.size))))) {
            PackIndex index;
            if (ParsePackIndex(*bytes, index) && index.fileSize == static_cast<std::uint64_t>(entry.size) &&
                index.sha256 == entry.sha256 &&
                static_cast<std::int64_t>(index.PackSize()) == entry.pack->size) {
                indexBytes = *bytes;
                placedIndex = index;
                impl.fileDone = 0;
                if (impl.ByChunks(entry, index, names, folderPaths_)) {
                    way = PackWay::Chunks;
                } else if (!run_.StopRequested()) {
                    run_.Step(RunStep::File, entry.path, FileRoute::Pack);
                    if (impl.ByPack(entry, index, names))
                        way = PackWay::Pack;
                }
            } else {
                impl.Fail(FallbackReason::BadIndex);
                impl.Log(entry, QStringLiteral("index %1 does not fit the entry").arg(entry.index->path));
            }
        } else {
            if (impl.failure && impl.failure->reason == FallbackReason::DigestMismatch)
                impl.Fail(FallbackReason::BadIndex);
            impl.Log(entry, QStringLiteral("index %1 not usable").arg(entry.index->path));
        }
        if (way && !platform::ReplaceFile(names.part, entry.path)) {
            impl.Fail(FallbackReason::DiskFailure);
            impl.Log(entry, QStringLiteral("cannot rename: error %1").arg(platform::LastError()));
            platform::RemoveFile(names.part);
            way.reset();
        }
        if (!way) {
            // A stop hands the rest back as it is: the route did not give up on it.
            if (!run_.StopRequested()) {
                ++tally_.leftForBz2;
                if (!impl.failure)
                    impl.FailByReply();
                FellBack(entry, *impl.failure);
            }
            left.push_back(entry);
            continue;
        }
        impl.DropPartial(entry);
        impl.Replaced(entry.path, way != PackWay::Patch && placedIndex ? &placedIndex->chunks : nullptr);
        // The .bz2 route's record of an earlier try speaks of a file no longer there.
        platform::RemoveFile(names.sidecar);
        // The file is in place: its index says which chunks it holds, for the next update.
        if (!indexBytes.isEmpty())
            KeepIndex(impl.indexFolder, entry.path, indexBytes);
        else
            platform::RemoveFile(KeptIndexPath(impl.indexFolder, entry.path));
        switch (*way) {
        case PackWay::Patch:
            ++tally_.patched;
            break;
        case PackWay::Chunks:
            ++tally_.chunked;
            break;
        case PackWay::Pack:
            ++tally_.whole;
            break;
        }
        impl.fileDone = entry.size;
        impl.ShowProgress(true);
        impl.doneBefore += entry.size;
        impl.fileDone = 0;
        run_.FileDone(FileReport{entry, RouteOf(*way), impl.received - receivedBefore, true});
    }
    impl.transfer.Release();
    impl.side.clear();
    platform::SupportLog::Write(
        QStringLiteral("pack route: %7 by groups, %1 patched, %2 by chunks, %3 whole, %4 left for .bz2; "
                       "%5 bytes fetched, %6 reused")
            .arg(tally_.patched)
            .arg(tally_.chunked)
            .arg(tally_.whole)
            .arg(tally_.leftForBz2)
            .arg(tally_.bytesFetched)
            .arg(tally_.bytesReused)
            .arg(tally_.grouped));
    return left;
}
