#include "engine/zstd/ChunkPlan.h"
#include "engine/zstd/PackFetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Chunk n: its digest is n in the first byte; raw 1000 + n bytes, compressed 100 x (n % 7 + 1).
PackChunk Chunk(std::uint8_t n) {
    PackChunk chunk;
    chunk.sha256[0] = n;
    chunk.rawLength = 1000u + n;
    chunk.compressedLength = 100u * (n % 7 + 1);
    return chunk;
}

std::vector<PackChunk> Chunks(const std::vector<std::uint8_t>& ids) {
    std::vector<PackChunk> chunks;
    for (std::uint8_t id : ids)
        chunks.push_back(Chunk(id));
    return chunks;
}

// "L" reused, "F" fetched, per chunk; ranges as "offset+length[first,end)".
std::string Shape(const ChunkPlan& plan) {
    std::string shape;
    for (const auto& r : plan.reuse)
        shape += r ? 'L' : 'F';
    for (const PackRange& range : plan.fetch)
        shape += " " + std::to_string(range.offset) + "+" + std::to_string(range.length) + "[" +
                 std::to_string(range.firstChunk) + "," + std::to_string(range.endChunk) + ")";
    return shape;
}

TEST(ChunkPlan, ReusesWhatTheFolderHoldsAndMergesRangesAcrossSmallGaps) {
    // The new file's chunks: 1..8. Frames (compressed): 1:200 2:300 3:400 4:500 5:600 6:700 7:100 8:200.
    const std::vector<PackChunk> next = Chunks({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> local; // chunks the folder holds
        std::int64_t mergeGap;
        std::string shape;
    };
    const Case cases[] = {
        {"nothing here", {}, 0, "FFFFFFFF 0+3000[0,8)"},
        {"everything here", {1, 2, 3, 4, 5, 6, 7, 8}, 1000, "LLLLLLLL"},
        {"an edit in the middle", {1, 2, 3, 6, 7, 8}, 0, "LLLFFLLL 900+1100[3,5)"},
        {"two edits far apart", {2, 3, 4, 5, 6, 7}, 100, "FLLLLLLF 0+200[0,1) 2800+200[7,8)"},
        {"two edits close together", {2, 4, 5, 6, 7, 8}, 300, "FFFLLLLL 0+900[0,3)"},
        {"a gap just too wide", {2, 4, 5, 6, 7, 8}, 299, "FLFLLLLL 0+200[0,1) 500+400[2,3)"},
    };
    for (const Case& c : cases) {
        ChunkStore store;
        AddToStore(store, QStringLiteral("old.bin"), Chunks(c.local));
        const ChunkPlan plan = PlanChunks(next, store, c.mergeGap);
        EXPECT_EQ(Shape(plan), c.shape) << c.name;
        EXPECT_EQ(plan.packBytes, 3000) << c.name;
        std::int64_t fetched = 0;
        for (const PackRange& range : plan.fetch)
            fetched += range.length;
        EXPECT_EQ(plan.fetchBytes, fetched) << c.name;
    }
}

// A merge fetches the frames between two ranges to save one request: with the route's defaults it happens
// only where those frames cost less than the request.
TEST(ChunkPlan, TheRoutesDefaultsMergeOnlyGapsCheaperThanARequest) {
    const PackFetchOptions defaults;
    for (const std::int64_t gap : {std::int64_t{1000}, defaults.requestCost / 2, defaults.requestCost,
                                   defaults.requestCost + 1, 3 * defaults.requestCost}) {
        // Fetched, held here, fetched.
        std::vector<PackChunk> chunks = Chunks({1, 2, 3});
        chunks[1].compressedLength = std::uint32_t(gap);
        ChunkStore store;
        AddToStore(store, QStringLiteral("old.bin"), Chunks({2}));
        const ChunkPlan plan = PlanChunks(chunks, store, defaults.mergeGap);
        const std::int64_t ends = chunks[0].compressedLength + chunks[2].compressedLength;
        if (gap <= defaults.requestCost) {
            EXPECT_EQ(plan.fetch.size(), 1u) << gap;
            EXPECT_EQ(plan.fetchBytes, ends + gap) << gap;
        } else {
            EXPECT_EQ(plan.fetch.size(), 2u) << gap;
            EXPECT_EQ(plan.fetchBytes, ends) << gap;
        }
    }
}

// Content that moved to another file, or to another place in the same one, is found where it lies now.
TEST(ChunkPlan, ReusedChunksSayWhereTheirBytesLie) {
    ChunkStore store;
    AddToStore(store, QStringLiteral("a.pak"), Chunks({9, 3, 4}));
    AddToStore(store, QStringLiteral("b.pak"), Chunks({4, 1}));
    const ChunkPlan plan = PlanChunks(Chunks({1, 4, 3, 5}), store, 0);
    ASSERT_EQ(Shape(plan), "LLLF 1100+600[3,4)");
    EXPECT_EQ(plan.reuse[0]->path, QStringLiteral("b.pak"));
    EXPECT_EQ(plan.reuse[0]->offset, 1004);                  // after chunk 4 of b.pak
    EXPECT_EQ(plan.reuse[1]->path, QStringLiteral("a.pak")); // the first place found
    EXPECT_EQ(plan.reuse[1]->offset, 1009 + 1003);
    EXPECT_EQ(plan.reuse[2]->offset, 1009);
}

TEST(ChunkPlan, ChunksPayOffOnlyWhenTheyFetchLessThanThePack) {
    ChunkPlan plan;
    plan.packBytes = 10000;
    plan.fetch = {PackRange{0, 4000, 0, 1}, PackRange{6000, 4000, 3, 4}};
    plan.fetchBytes = 8000;
    EXPECT_TRUE(ChunksPayOff(plan, 500));   // 9000 < 10500
    EXPECT_FALSE(ChunksPayOff(plan, 2500)); // 13000 > 12500
    plan.fetch.clear();
    plan.fetchBytes = 0;
    EXPECT_TRUE(ChunksPayOff(plan, 2500)); // nothing to fetch at all
}

} // namespace
