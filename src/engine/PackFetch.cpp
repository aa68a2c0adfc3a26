#include "engine/PackFetch.h"

#include "codec/FastCdc.h"
#include "codec/Zstd.h"
#include "codec/ZstdFrameDecoder.h"
#include "engine/ChunkPlan.h"
#include "engine/ProgressTexts.h"
#include "engine/ResumeSidecar.h"
#include "engine/Transfer.h"
#include "formats/Manifest.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Files.h"
#include "platform/MappedFile.h"
#include "platform/SupportLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <span>
#include <thread>
#include <utility>

namespace {

// A patch is held in memory while it is applied; a larger one is not worth it against the chunks.
constexpr std::int64_t kLargestPatch = 64 * 1024 * 1024;
// An index is 40 bytes per chunk of at least 16 KiB: this bounds one of a file of tens of gigabytes.
constexpr std::int64_t kLargestIndex = 256 * 1024 * 1024;

Sha256Bytes Sha256Of(const void* data, std::size_t length) {
    Sha256Bytes digest{};
    unsigned int size = 0;
    EVP_Digest(data, length, digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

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
// was. Hashing runs on every core.
std::optional<std::vector<PackChunk>> ChunksOfLocalFile(const QString& path, int threads) {
    const platform::FileHandle in = platform::OpenFileForReadNoFollow(path);
    if (in == platform::kInvalidFile)
        return std::nullopt;
    std::optional<platform::MappedFile> map = platform::MappedFile::ForRead(in);
    platform::CloseFile(in);
    if (!map)
        return std::nullopt;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(map->Data()),
                                              static_cast<std::size_t>(map->Size()));
    const std::vector<std::uint32_t> lengths = FastCdcChunks(bytes, kPackChunking);
    std::vector<PackChunk> chunks(lengths.size());
    std::vector<std::size_t> starts(lengths.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        starts[i] = offset;
        chunks[i].rawLength = lengths[i];
        offset += lengths[i];
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < chunks.size(); i = next++)
            chunks[i].sha256 = Sha256Of(bytes.data() + starts[i], lengths[i]);
    };
    const int count = std::clamp(threads, 1, 16);
    std::vector<std::thread> workers;
    for (int t = 1; t < count && chunks.size() > 16; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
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
    const QString kept = KeptIndexPath(indexFolder, path);
    const std::optional<platform::FileStamp> file = platform::StampOf(path);
    const std::optional<platform::FileStamp> index = platform::StampOf(kept);
    // The index is kept after its file is in place: a file changed later is newer than it.
    if (!file || !index || file->modifiedNs > index->modifiedNs || index->size > kLargestIndex)
        return std::nullopt;
    const platform::FileHandle in = platform::OpenFileForReadNoFollow(kept);
    if (in == platform::kInvalidFile)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(index->size), Qt::Uninitialized);
    const std::int64_t n = platform::ReadFileAt(in, bytes.data(), index->size, 0);
    platform::CloseFile(in);
    PackIndex parsed;
    if (n != index->size || !ParsePackIndex(bytes, parsed) ||
        parsed.fileSize != static_cast<std::uint64_t>(file->size))
        return std::nullopt;
    return parsed;
}

bool KeepIndex(const QString& indexFolder, const QString& path, const QByteArray& indexBytes) {
    if (!platform::CreateDirectories(indexFolder))
        return false;
    QSaveFile out(KeptIndexPath(indexFolder, path));
    return out.open(QIODevice::WriteOnly) && out.write(indexBytes) == indexBytes.size() && out.commit();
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

    Impl(RunView& view, TransferLimits limits, std::function<bool()> stop, QString base,
         QSet<QString> released, QString indexes, PackFetchOptions fetchOptions)
        : run(view), transfer(limits, std::move(stop)), address(std::move(base)),
          releasedPaths(std::move(released)), indexFolder(std::move(indexes)), options(fetchOptions),
          frequency(platform::CounterFrequency()) {
        if (options.threads <= 0)
            options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }

    RunView& run;
    Transfer transfer;
    QString address;
    QSet<QString> releasedPaths;
    QString indexFolder;
    PackFetchOptions options;
    const std::int64_t frequency;
    PackTally* tally = nullptr;

    // One request under way: its transfer, where its body goes, and what its reply said so far.
    struct Request {
        Impl* impl = nullptr;
        Transfer* transfer = nullptr;
        Body body;
        std::int64_t asked = 0;       // the first byte asked for
        std::int64_t rangeStart = -1; // from the reply's Content-Range
        std::int64_t position = -1;   // pack offset of the next byte; -1 before the first
        bool refused = false;
        bool satisfied = false;
    };
    // The further connections of ranges fetched side by side, kept alive from file to file.
    std::vector<std::unique_ptr<Transfer>> side;
    std::optional<TransferGroup> group;

    // Progress of the step: bytes of files done before this one, the one's bytes so far (any thread).
    std::int64_t stepTotal = 0;
    std::int64_t doneBefore = 0;
    std::atomic<std::int64_t> fileDone{0};
    std::int64_t received = 0;
    std::int64_t sampleStart = 0;
    std::int64_t receivedAtSample = 0;

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<Request*>(self);
        const std::size_t length = size * count;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
        if (line.startsWith("HTTP/")) {
            request.rangeStart = -1; // a new reply's headers (after a redirect)
        } else if (line.toLower().startsWith("content-range:")) {
            // "Content-Range: bytes A-B/N"
            const QByteArray value = line.mid(14).trimmed();
            if (value.startsWith("bytes ")) {
                bool ok = false;
                const qlonglong from = value.mid(6, value.indexOf('-') - 6).toLongLong(&ok);
                request.rangeStart = ok ? from : -1;
            }
        }
        return length;
    }

    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<Request*>(self);
        Impl& impl = *request.impl;
        const std::size_t length = size * count;
        if (impl.run.StopRequested())
            return 0;
        if (request.position < 0) {
            const long status = request.transfer->Status();
            if (status == 200) {
                request.position = 0;
            } else if (status == 206 && request.rangeStart == request.asked) {
                request.position = request.asked;
            } else {
                request.refused = true;
                return 0;
            }
        }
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
    // from 0 and to < 0: no range asked). False when no transfer handle can be made.
    bool Start(Request& request, const QString& path, std::int64_t from, std::int64_t to, Body reader) {
        Transfer& t = *request.transfer;
        if (!t.Exists() && !t.Create())
            return false;
        t.Reset();
        t.Prepare(platform::ToAnsi(address) + Escape(path.toUtf8()).replace("%2F", "/"), WriteCallback,
                  &request);
        t.ReceiveHeaders(HeaderCallback, &request);
        if (from > 0 || to >= 0)
            t.Range(from, to);
        request.impl = this;
        request.body = std::move(reader);
        request.asked = from;
        request.rangeStart = -1;
        request.position = -1;
        request.refused = false;
        request.satisfied = false;
        return true;
    }

    // How a request that ended with the transfer's `result` went.
    static Got Outcome(Request& request, int result) {
        request.body = nullptr;
        if (request.satisfied)
            return Got::Whole;
        if (request.refused)
            return Got::Refused;
        if (result != CURLE_OK)
            return Got::Failed;
        // An empty reply calls no write: its status still decides.
        const long status = request.transfer->Status();
        if (request.position < 0 && status != 200 && status != 206)
            return Got::Refused;
        return Got::Whole;
    }

    // GET of a release object on the run's own connection, bytes [from, to] as Start takes them.
    Got Get(const QString& path, std::int64_t from, std::int64_t to, Body reader) {
        Request request;
        request.transfer = &transfer;
        if (!Start(request, path, from, to, std::move(reader)))
            return Got::Failed;
        std::exception_ptr pending;
        const int result = transfer.Perform(pending);
        return Outcome(request, result);
    }

    // A whole object into memory, checked against the manifest's size and SHA-256.
    std::optional<QByteArray> GetObject(const ReleaseObject& object, std::int64_t limit) {
        if (object.size > limit)
            return std::nullopt;
        QByteArray bytes;
        const Got got =
            Get(object.path, 0, -1, [&](std::int64_t offset, const char* data, std::size_t length) {
                if (offset != bytes.size() || bytes.size() + static_cast<qsizetype>(length) > object.size)
                    return false;
                bytes.append(data, static_cast<qsizetype>(length));
                return true;
            });
        if (got != Got::Whole || bytes.size() != object.size ||
            Sha256Of(bytes.constData(), static_cast<std::size_t>(bytes.size())) != object.sha256)
            return std::nullopt;
        return bytes;
    }

    void ShowProgress(bool all) {
        const std::int64_t done = doneBefore + fileDone.load();
        run.fields.SetFilePosition(fileDone.load());
        run.fields.SetTotalPosition(done);
        run.fields.SetDownloadText(DownloadProgressText(done, stepTotal));
        const std::int64_t now = platform::CounterNow();
        if (now - sampleStart > frequency) {
            const double seconds = static_cast<double>(now - sampleStart) / static_cast<double>(frequency);
            run.fields.SetSpeedText(SpeedText(static_cast<double>(received - receivedAtSample) / seconds));
            sampleStart = now;
            receivedAtSample = received;
        }
        if (all)
            run.Apply();
        else
            run.ApplyProgress();
    }

    // --- The ways, each true when the working file holds the entry's content.

    // The patch whose base is the local file, applied through mappings; the result checked by the entry's
    // SHA-256.
    bool ByPatch(const File& entry, const WorkingNames& names) {
        const std::optional<platform::FileStamp> local = platform::StampOf(entry.path);
        if (!local)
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
        std::optional<platform::MappedFile> base = platform::MappedFile::ForRead(in);
        platform::CloseFile(in);
        if (!base || base->Size() != local->size)
            return false;
        const std::span<const std::uint8_t> baseBytes(reinterpret_cast<const std::uint8_t*>(base->Data()),
                                                      static_cast<std::size_t>(base->Size()));
        const Sha256Bytes baseSha = Sha256Of(baseBytes.data(), baseBytes.size());
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const PatchRef* p) { return p->baseSha256 == baseSha; });
        if (found == candidates.end())
            return false;
        const std::optional<QByteArray> patch = GetObject((*found)->patch, kLargestPatch);
        if (!patch) {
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
        ChunkStore store;
        std::int64_t candidates = 0;
        for (const QString& path : folderPaths) {
            if (FoldedPath(path) == FoldedPath(entry.path))
                continue;
            if (std::optional<PackIndex> kept = ReadKeptIndex(indexFolder, path)) {
                AddToStore(store, path, kept->chunks);
                ++candidates;
            }
        }
        if (platform::StampOf(entry.path)) {
            std::optional<PackIndex> own = ReadKeptIndex(indexFolder, entry.path);
            std::optional<std::vector<PackChunk>> chunks =
                own ? std::optional(std::move(own->chunks)) : ChunksOfLocalFile(entry.path, options.threads);
            if (chunks) {
                // The file's own old place is the likeliest to hold a chunk: it goes first.
                ChunkStore mine;
                AddToStore(mine, entry.path, *chunks);
                for (auto& [digest, place] : store)
                    mine.try_emplace(digest, place);
                store = std::move(mine);
                ++candidates;
            }
        }
        // What a cut pack of this very index left: its chunks are the file's first ones.
        if (const std::size_t held = PartialChunks(entry, index); held > 0) {
            ChunkStore kept;
            AddToStore(kept, PartialNames(entry).part,
                       std::vector<PackChunk>(index.chunks.begin(),
                                              index.chunks.begin() + static_cast<std::ptrdiff_t>(held)));
            for (auto& [digest, place] : store)
                kept.try_emplace(digest, place);
            store = std::move(kept);
            ++candidates;
        } else {
            DropPartial(entry);
        }
        if (candidates == 0)
            return false;
        const ChunkPlan plan = PlanChunks(index.chunks, store, options.mergeGap);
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
                LogRangeFailure(entry, corrupt);
                return false;
            }
        }
        skipDone();
        const std::size_t connections = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(1, options.connections)), ranges.size() - next);
        if (connections > 0) {
            while (side.size() + 1 < connections)
                side.push_back(std::make_unique<Transfer>(transfer.limits, transfer.stopRequested));
            if (!group)
                group.emplace();
            std::vector<Request> requests(connections);
            std::vector<Cursor> cursors(connections);
            std::vector<Transfer*> transfers;
            // Sends the next wanted range on connection k; false when none is left or it cannot go.
            auto send = [&](std::size_t k) {
                skipDone();
                if (failed || next >= ranges.size())
                    return false;
                const PackRange& range = ranges[next++];
                cursors[k].at = range.firstChunk;
                cursors[k].frame.clear();
                return Start(requests[k], entry.pack->path, range.offset, range.offset + range.length - 1,
                             readerFor(cursors[k]));
            };
            for (std::size_t k = 0; k < connections; ++k) {
                requests[k].transfer = k == 0 ? &transfer : side[k - 1].get();
                if (!send(k)) {
                    failed = true;
                    break;
                }
                transfers.push_back(requests[k].transfer);
            }
            group->Perform(transfers, [&](Transfer& t, int result) {
                const auto k = static_cast<std::size_t>(std::find(transfers.begin(), transfers.end(), &t) -
                                                        transfers.begin());
                return !wentWrong(Outcome(requests[k], result)) && send(k);
            });
            if (failed) {
                LogRangeFailure(entry, corrupt);
                return false;
            }
        }
        return !wantedFrom(0);
    }

    void LogRangeFailure(const File& entry, bool corrupt) {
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
        if (out == platform::kInvalidFile)
            return false;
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
        for (int attempt = 0; attempt <= options.resumes && first < frames.size(); ++attempt) {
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
            if (reached == first && attempt > 0)
                break; // nothing moved: no further try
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
        const std::optional<platform::FileStamp> record = platform::StampOf(partial.sidecar);
        if (!part || !record || record->size > 1024 || part->size != entry.size)
            return 0;
        QFile in(platform::DiskPath(partial.sidecar));
        if (!in.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> lines = in.readAll().split('\n');
        bool ok = false;
        const qulonglong count = lines.size() >= 3 ? lines[2].toULongLong(&ok) : 0;
        if (lines.size() < 3 || lines[0] != kPartialMagic || lines[1] != EntryKey(entry) || !ok ||
            count > index.chunks.size())
            return 0;
        return static_cast<std::size_t>(count);
    }

    // The index and the file it was kept for, as one line.
    static QByteArray EntryKey(const File& entry) {
        return QByteArray(reinterpret_cast<const char*>(entry.index->sha256.data()), 32).toHex() + ' ' +
               QByteArray(reinterpret_cast<const char*>(entry.sha256.data()), 32).toHex();
    }

    void KeepPartial(const File& entry, std::size_t chunks) {
        QSaveFile out(platform::DiskPath(PartialNames(entry).sidecar));
        const QByteArray text = QByteArray(kPartialMagic) + '\n' + EntryKey(entry) + '\n' +
                                QByteArray::number(qulonglong(chunks)) + '\n';
        if (out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit())
            Log(entry, QStringLiteral("%1 chunks kept for the next start").arg(chunks));
        else
            platform::RemoveFile(PartialNames(entry).part);
    }

    void DropPartial(const File& entry) {
        const WorkingNames partial = PartialNames(entry);
        platform::RemoveFile(partial.sidecar);
        platform::RemoveFile(partial.part);
    }

    static constexpr char kPartialMagic[] = "vendaria pack part 1";
    // Less than this is fetched again sooner than it is checked.
    static constexpr std::int64_t kSmallestPartial = 1024 * 1024;

    void Log(const File& entry, const QString& what) {
        platform::SupportLog::Write(QStringLiteral("pack route, %1: %2").arg(entry.path, what));
    }
};

void PackFetch::ImplDelete::operator()(Impl* impl) const {
    delete impl;
}

PackFetch::PackFetch(RunView& run, TransferLimits limits, std::function<bool()> stopRequested,
                     QString address, QSet<QString> releasedPaths, QString indexFolder,
                     PackFetchOptions options)
    : run_(run), impl_(new Impl(run, limits, std::move(stopRequested), std::move(address),
                                std::move(releasedPaths), std::move(indexFolder), options)) {
    impl_->tally = &tally_;
}

PackFetch::~PackFetch() = default;

void PackFetch::Forget(const std::vector<File>& entries) {
    for (const File& entry : entries) {
        if (Eligible(entry))
            impl_->DropPartial(entry);
    }
}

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
    run_.SetTaskbarState(TaskbarProgress::State::Normal);
    run_.fields.SetTotalPosition(0).SetTotalMax(impl.stepTotal);
    run_.fields.SetDownloadVisible(true).SetSpeedVisible(true).SetSpeedText(QString());
    run_.Apply();
    impl.doneBefore = 0;
    impl.sampleStart = platform::CounterNow();
    impl.receivedAtSample = impl.received;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const File& entry = entries[k];
        if (run_.StopRequested()) {
            left.insert(left.end(), entries.begin() + static_cast<std::ptrdiff_t>(k), entries.end());
            break;
        }
        if (!Eligible(entry)) {
            left.push_back(entry);
            continue;
        }
        run_.ShowStatus(4, entry.path);
        run_.fields.SetFilePosition(0).SetFileMax(entry.size);
        run_.Apply();
        impl.fileDone = 0;
        const WorkingNames names = WorkingNamesFor(entry.path, impl.releasedPaths);
        std::optional<PackWay> way;
        QByteArray indexBytes;
        if (impl.ByPatch(entry, names)) {
            way = PackWay::Patch;
        } else if (std::optional<QByteArray> bytes = impl.GetObject(*entry.index, kLargestIndex)) {
            PackIndex index;
            if (ParsePackIndex(*bytes, index) && index.fileSize == static_cast<std::uint64_t>(entry.size) &&
                index.sha256 == entry.sha256 &&
                static_cast<std::int64_t>(index.PackSize()) == entry.pack->size) {
                indexBytes = *bytes;
                impl.fileDone = 0;
                if (impl.ByChunks(entry, index, names, folderPaths_))
                    way = PackWay::Chunks;
                else if (!run_.StopRequested() && impl.ByPack(entry, index, names))
                    way = PackWay::Pack;
            } else {
                impl.Log(entry, QStringLiteral("index %1 does not fit the entry").arg(entry.index->path));
            }
        } else {
            impl.Log(entry, QStringLiteral("index %1 not usable").arg(entry.index->path));
        }
        if (way && !platform::ReplaceFile(names.part, entry.path)) {
            impl.Log(entry, QStringLiteral("cannot rename: error %1").arg(platform::LastError()));
            platform::RemoveFile(names.part);
            way.reset();
        }
        if (!way) {
            ++tally_.leftForBz2;
            left.push_back(entry);
            continue;
        }
        impl.DropPartial(entry);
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
        run_.FileDone(entry, true);
    }
    impl.transfer.Release();
    impl.group.reset();
    impl.side.clear();
    platform::SupportLog::Write(
        QStringLiteral("pack route: %1 patched, %2 by chunks, %3 whole, %4 left for .bz2; "
                       "%5 bytes fetched, %6 reused")
            .arg(tally_.patched)
            .arg(tally_.chunked)
            .arg(tally_.whole)
            .arg(tally_.leftForBz2)
            .arg(tally_.bytesFetched)
            .arg(tally_.bytesReused));
    return left;
}
