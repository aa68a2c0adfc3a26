#pragma once

#include "engine/bz2/DownloadSink.h"
#include "engine/bz2/FetchPlan.h"
#include "engine/RunView.h"
#include "engine/transfer/Transfer.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// A file above this size is fetched by a request of its own.
constexpr std::int64_t SingleFileLimit = 9437184;
// A batch is sent as soon as its files total more than this.
constexpr std::uint32_t BatchSizeLimit = 18874368;

// Entries above SingleFileLimit first, keeping their order; the others may change theirs.
void MoveLargeFilesFirst(std::vector<File>& entries);

// Brings every entry of the plan onto the disk through the sink: files above SingleFileLimit one request
// each, the others in batches through "download.php", all on the run's transfer and its pool's retry
// policy. `address` is the server's base address; the folder of `stateFile`
// is made ready for the state file. Current when there was nothing to fetch, Updated or Mismatched when
// every file came; FetchFailed or FolderFailed (a folder of the plan cannot be made) after the failure has
// been told. `placedBefore`: files of the run already came another way, so an empty plan is an update.
RunEnd FetchFiles(RunView& run, Transfer& transfer, DownloadSink& sink, const FetchPlan& plan,
                  const QString& address, const QString& stateFile, bool placedBefore = false);

// Entries of size 0 need no request: each is made here as a fetched file is placed (under its working
// name, given its run bits, checked, renamed) and taken out of `entries`. A file whose digest of nothing is
// not the entry's is told and counted in `mismatched`, the old one left; `placed` counts those put in
// place. Nothing when the run goes on, else how it ends (FolderFailed, FetchFailed), told.
std::optional<RunEnd> PlaceEmptyFiles(RunView& run, std::vector<File>& entries,
                                      const QSet<QString>& releasedPaths, int& placed, int& mismatched);

// A folder that could not be created, and the system's error code.
struct FolderFailure {
    QString folder;
    int error = 0;
};
// Creates every folder the entries' paths name, parents first; stops at the first that cannot be created.
std::optional<FolderFailure> CreateDirectories(const std::vector<File>& entries);

// bzip2 of the bytes into a buffer of the size the library documents as sufficient.
QByteArray CompressBuffer(const char* source, unsigned int length, int blockSize100k, int verbosity,
                          int workFactor);

// The request forms, for the fetch and its tests.
// "<path>.bz2*<path>.bz2" of the entries [first, last], paths as UTF-8 with their backslashes; the
// warnings of paths cut to the system's limits are added to `warnings`.
QByteArray BatchListText(const std::vector<File>& entries, std::size_t first, std::size_t last,
                         QStringList& warnings);
// "files=" and the compressed, percent-encoded list.
QByteArray BatchRequestBody(const QByteArray& listText);
// The base address, the escaped path with "/" for "\", and ".bz2"; "%2F" left as "/". Warnings as above.
QByteArray SingleFileAddress(const QString& address, const QString& path, QStringList& warnings);
