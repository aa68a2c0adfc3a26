#pragma once

#include "engine/RunView.h"
#include "engine/transfer/TransferLimits.h"
#include "engine/zstd/PackFallback.h"
#include "formats/PackIndex.h"
#include "formats/file_utils.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TransferPool;

// How a file came through the release's zstd objects (docs/update-protocol.md).
enum class PackWay {
    Patch,  // a patch from the content the folder held
    Chunks, // the chunks the folder held, the others fetched by ranges of the pack
    Pack,   // the whole pack
};

// What the pack route did, for the support log, the headless updater and the tests.
struct PackTally {
    int grouped = 0; // small files by ranges of their groups
    int patched = 0;
    int chunked = 0;
    int whole = 0;
    int leftForBz2 = 0;            // entries handed back
    std::int64_t bytesFetched = 0; // bodies of every request, the indexes included
    std::int64_t bytesReused = 0;  // chunk bytes copied from the folder
    // The entries handed back after the route tried them, and why.
    std::vector<PackFallback> fellBack;
};

// Tuning of the route; the defaults suit a CDN and a player's line alike.
struct PackFetchOptions {
    // Ranges at most this far apart are fetched as one: a wider gap costs more bytes than the request it
    // saves.
    std::int64_t mergeGap = 8 * 1024;
    // What a request costs in bytes, against one request for the whole pack.
    std::int64_t requestCost = 8 * 1024;
    // Decoder threads of a whole pack; 0: one per core. At most 16.
    int threads = 0;
    // Connections that fetch a file's ranges side by side, after its first range went alone.
    int connections = 4;
};

// Brings files onto the disk through the release's zstd objects: for each entry a patch whose base is the
// local file, else the new index's chunks, copied where the folder holds them and fetched by byte ranges
// where it does not, else the whole pack in one request. Every chunk is checked against the signed index
// and the patched file against the entry's SHA-256; the file is written beside under its working name and
// renamed over the old one only when it is whole and right. Whatever fails goes back to the caller, for the
// .bz2 route: never twice the same way, with the reason in the tally. A pack cut for good, or stopped, keeps
// its whole chunks beside the file for the next start, which takes them as chunks the folder holds.
//
// Runs on the driver's thread; the run's view shows the file and its progress as for .bz2.
class PackFetch {
public:
    // Requests go through the run's pool, under its limits, stop request and retry policy.
    PackFetch(RunView& run, TransferPool& pool, QString address, QSet<QString> releasedPaths,
              QString indexFolder, PackFetchOptions options = {});
    ~PackFetch();
    PackFetch(const PackFetch&) = delete;
    PackFetch& operator=(const PackFetch&) = delete;

    // The manifest's paths: the files whose kept indexes say which chunks the folder holds.
    void SetFolderPaths(QStringList paths) { folderPaths_ = std::move(paths); }

    // Brings every entry it can; the others come back in their order. Stops early on a stop request,
    // handing the rest back.
    std::vector<File> Bring(std::vector<File> entries);

    // These entries came another way: what a cut pack of theirs left is of no more use.
    void Forget(const std::vector<File>& entries);

    const PackTally& Tally() const { return tally_; }

    // Whether an entry can come this way at all: a pack, an index and a SHA-256, bytes, a released path that
    // may be replaced, and not the running program (that one waits beside it, as .bz2).
    static bool Eligible(const File& entry);

private:
    // The entry goes back to the caller for this reason: told to the support log and kept in the tally.
    void FellBack(const File& entry, PackFallback why);

    struct Impl;
    RunView& run_;
    PackTally tally_;
    QStringList folderPaths_;
    struct ImplDelete {
        void operator()(Impl* impl) const;
    };
    std::unique_ptr<Impl, ImplDelete> impl_;
};

// The file of the kept index of a released path, in `indexFolder`.
QString KeptIndexPath(const QString& indexFolder, const QString& path);
// The kept index of `path` when it still describes the file there (same size, not changed since it was
// kept); nothing otherwise.
std::optional<PackIndex> ReadKeptIndex(const QString& indexFolder, const QString& path);
// Keeps the index of the file now at `path`; false when it cannot be written.
bool KeepIndex(const QString& indexFolder, const QString& path, const QByteArray& indexBytes);
// The folder of kept indexes beside data.dat.
QString IndexFolderFor(const QString& stateFile);
