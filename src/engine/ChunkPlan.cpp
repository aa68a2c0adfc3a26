/*
 * Splits a pack's chunks into those the store can supply and byte ranges to request, then weighs
 * that plan against fetching the whole pack.
 */
#include "engine/ChunkPlan.h"

void AddToStore(ChunkStore& store, const QString& path, const std::vector<PackChunk>& chunks) {
    std::int64_t offset = 0;
    for (const PackChunk& chunk : chunks) {
        // The first place recorded for a digest stays; offsets here count uncompressed bytes,
        // unlike the plan's.
        store.try_emplace(chunk.sha256, LocalChunk{path, offset});
        offset += chunk.raw;
    }
}

ChunkPlan PlanChunks(const std::vector<PackChunk>& chunks, const ChunkStore& store, std::int64_t mergeGap) {
    ChunkPlan plan;
    plan.reuse.resize(chunks.size());
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const PackChunk& chunk = chunks[i];
        const auto found = store.find(chunk.sha256);
        if (found != store.end()) {
            plan.reuse[i] = found->second;
        } else {
            PackRange* last = plan.fetch.empty() ? nullptr : &plan.fetch.back();
            // Neighbouring missing chunks have a gap of 0. With the last range ending at 100 and
            // this chunk at 130, a mergeGap of 30 still joins them.
            if (last != nullptr && offset - (last->offset + last->length) <= mergeGap) {
                // The chunks in between come along: they are fetched, not copied.
                for (std::size_t k = last->endChunk; k < i; ++k)
                    plan.reuse[k].reset();
                last->length = offset + chunk.compressed - last->offset;
                last->endChunk = i + 1;
            } else {
                plan.fetch.push_back(PackRange{offset, chunk.compressed, i, i + 1});
            }
        }
        offset += chunk.compressed;
    }
    plan.packBytes = offset;
    for (const PackRange& range : plan.fetch)
        plan.fetchBytes += range.length;
    return plan;
}

bool ChunksPayOff(const ChunkPlan& plan, std::int64_t requestCost) {
    const auto requests = static_cast<std::int64_t>(plan.fetch.size());
    // With 1000 pack bytes and a cost of 100, two ranges totalling 850 win (1050 < 1100); at 900
    // the tie goes to the whole pack.
    return plan.fetchBytes + requests * requestCost < plan.packBytes + requestCost;
}
