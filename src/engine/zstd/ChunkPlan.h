#pragma once

#include "formats/PackIndex.h"
#include "formats/file_utils.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

using ChunkDigest = Sha256Bytes;

struct ChunkDigestHash {
    // A SHA-256 is as good a hash as any: its first bytes.
    std::size_t operator()(const ChunkDigest& digest) const {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof h; ++i)
            h = h << 8 | digest[i];
        return h;
    }
};

// Where the bytes of a chunk already lie in the game folder.
struct LocalChunk {
    QString path;
    std::int64_t offset = 0;
};

// Every chunk of the folder's files, by its SHA-256: the first place found wins.
using ChunkStore = std::unordered_map<ChunkDigest, LocalChunk, ChunkDigestHash>;

// Adds the chunks of one local file (its index's chunks, in file order) to the store.
void AddToStore(ChunkStore& store, const QString& path, const std::vector<PackChunk>& chunks);

// A run of whole frames of the pack to fetch with one Range request.
struct PackRange {
    std::int64_t offset = 0; // in the pack
    std::int64_t length = 0;
    std::size_t firstChunk = 0;
    std::size_t endChunk = 0; // one past the last
};

// How one file is made from its new index: chunks copied from the folder, the rest fetched.
struct ChunkPlan {
    // Per chunk: where its bytes lie here, or nothing when they come from the pack.
    std::vector<std::optional<LocalChunk>> reuse;
    std::vector<PackRange> fetch;
    std::int64_t fetchBytes = 0; // the ranges' bytes
    std::int64_t packBytes = 0;  // the whole pack's
};

// Chunks found in the store are copied, the others fetched. Ranges closer than mergeGap bytes are merged
// (the chunks between are then fetched too: a request costs more than a few kilobytes).
ChunkPlan PlanChunks(const std::vector<PackChunk>& chunks, const ChunkStore& store, std::int64_t mergeGap);
// The same, looking in `first` before `store`: the run keeps one store of the folder, a file its own.
ChunkPlan PlanChunks(const std::vector<PackChunk>& chunks, const ChunkStore& first, const ChunkStore& store,
                     std::int64_t mergeGap);

// The ranges that fetch every chunk marked in `needed` (one flag per chunk), merged as PlanChunks merges
// them; `needed` gains the chunks a merge takes along.
std::vector<PackRange> RangesFor(const std::vector<PackChunk>& chunks, std::vector<bool>& needed,
                                 std::int64_t mergeGap);

// Whether fetching the plan's ranges is worth it against the whole pack in one request: each request
// costs about requestCost bytes more than its body.
bool ChunksPayOff(const ChunkPlan& plan, std::int64_t requestCost);
