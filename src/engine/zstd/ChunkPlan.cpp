/*
 * Works out, for a file cut into chunks, which chunks are copied from local files and which byte
 * ranges of the pack are fetched. PlanChunks marks the chunks missing from the stores that
 * AddToStore fills, RangesFor turns the marks into ranges, and ChunksPayOff weighs the totals.
 * Pack offsets are running sums of compressedLength, so chunks must come in pack order.
 */
#include "engine/zstd/ChunkPlan.h"

void AddToStore(ChunkStore& store, const QString& path, const std::vector<PackChunk>& chunks) {
    std::int64_t offset = 0;
    for (const PackChunk& chunk : chunks) {
        store.try_emplace(chunk.sha256, LocalChunk{path, offset});
        // Advances for a digest already stored too, since its bytes still take up room in this
        // file.
        offset += chunk.rawLength;
    }
}

std::vector<PackRange> RangesFor(const std::vector<PackChunk>& chunks, std::vector<bool>& needed,
                                 std::int64_t mergeGap) {
    std::vector<PackRange> ranges;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::int64_t length = chunks[i].compressedLength;
        if (needed[i]) {
            PackRange* last = ranges.empty() ? nullptr : &ranges.back();
            // Neighbours have a gap of 0. With lengths 100, 8, 50, the middle one unneeded and
            // mergeGap 10, the gap is 8 and the range grows to 158.
            if (last != nullptr && offset - (last->offset + last->length) <= mergeGap) {
                // The chunks in between come along: they are fetched, not copied.
                for (std::size_t k = last->endChunk; k < i; ++k)
                    needed[k] = true;
                last->length = offset + length - last->offset;
                last->endChunk = i + 1;
            } else {
                ranges.push_back(PackRange{offset, length, i, i + 1});
            }
        }
        offset += length;
    }
    return ranges;
}

ChunkPlan PlanChunks(const std::vector<PackChunk>& chunks, const ChunkStore& store, std::int64_t mergeGap) {
    return PlanChunks(chunks, ChunkStore{}, store, mergeGap);
}

ChunkPlan PlanChunks(const std::vector<PackChunk>& chunks, const ChunkStore& first, const ChunkStore& store,
                     std::int64_t mergeGap) {
    ChunkPlan plan;
    plan.reuse.resize(chunks.size());
    std::vector<bool> needed(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (const auto mine = first.find(chunks[i].sha256); mine != first.end())
            plan.reuse[i] = mine->second;
        else if (const auto found = store.find(chunks[i].sha256); found != store.end())
            plan.reuse[i] = found->second;
        else
            needed[i] = true;
    }
    plan.fetch = RangesFor(chunks, needed, mergeGap);
    // Must follow RangesFor: a merge may have marked reusable chunks, which then lose their local
    // source.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (needed[i])
            plan.reuse[i].reset();
        plan.packBytes += chunks[i].compressedLength;
    }
    for (const PackRange& range : plan.fetch)
        plan.fetchBytes += range.length;
    return plan;
}

bool ChunksPayOff(const ChunkPlan& plan, std::int64_t requestCost) {
    const auto requests = static_cast<std::int64_t>(plan.fetch.size());
    // Two ranges totalling 600 at cost 100 against a pack of 1000: 800 < 1100. A tie goes to the
    // whole pack.
    return plan.fetchBytes + requests * requestCost < plan.packBytes + requestCost;
}
