// The chunker that cuts packs: its gear table, the bounds of its chunks, and that an edit moves only the
// cuts near it.
#include "codec/FastCdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <set>
#include <vector>

namespace {

// Pseudo-random bytes that do not depend on the standard library's generators.
std::vector<std::uint8_t> Noise(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

// The offsets where chunks start.
std::set<std::size_t> Cuts(const std::vector<std::uint32_t>& lengths, std::size_t shift = 0) {
    std::set<std::size_t> cuts;
    std::size_t offset = 0;
    for (const std::uint32_t length : lengths) {
        cuts.insert(offset + shift);
        offset += length;
    }
    return cuts;
}

TEST(FastCdc, GearTableIsSplitMix64FromSeedZero) {
    const auto& gear = FastCdcGear();
    EXPECT_EQ(gear[0], 0xE220A8397B1DCDAFull);
    EXPECT_EQ(gear[1], 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(gear[2], 0x06C45D188009454Full);
}

TEST(FastCdc, ChunksCoverTheInputWithinTheBoundsAndAreDeterministic) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Case> cases = {
        {"noise", Noise(3 << 20, 1)},
        {"zeros", std::vector<std::uint8_t>(1 << 20, 0)},
        {"text",
         [] {
             std::vector<std::uint8_t> text;
             for (int i = 0; text.size() < (1u << 20); ++i) {
                 const std::string line = "tile " + std::to_string(i % 977) + " grass\n";
                 text.insert(text.end(), line.begin(), line.end());
             }
             return text;
         }()},
        {"one byte over the minimum", Noise(kPackChunking.minSize + 1, 2)},
        {"the minimum", Noise(kPackChunking.minSize, 3)},
        {"one byte", {7}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> lengths = FastCdcChunks(c.data);
        EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), c.data.size());
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            EXPECT_LE(lengths[i], kPackChunking.maxSize);
            EXPECT_GE(lengths[i], i + 1 == lengths.size() ? 1u : kPackChunking.minSize) << i;
        }
        EXPECT_EQ(FastCdcChunks(c.data), lengths);
    }
    // Content decides the cuts: noise gives chunks around the average, not all at the maximum.
    const std::vector<std::uint32_t> noise = FastCdcChunks(cases[0].data);
    const double average = double(cases[0].data.size()) / double(noise.size());
    EXPECT_GT(average, kPackChunking.averageSize / 2.0);
    EXPECT_LT(average, kPackChunking.averageSize * 1.5);
}

// Pinned cuts, computed by an independent rewrite of the rule in docs/update-protocol.md: packs already
// released are re-chunked by launchers with this code, so the rule must not drift.
TEST(FastCdc, CutsOfAKnownInputStayPut) {
    const std::vector<std::uint32_t> lengths = FastCdcChunks(Noise(1 << 20, 42));
    const std::vector<std::uint32_t> first(lengths.begin(), lengths.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{69161, 93041, 33654, 20224, 82472, 78012}));
}

TEST(FastCdc, AnEditMovesOnlyTheCutsNearIt) {
    const std::vector<std::uint8_t> original = Noise(4 << 20, 5);
    const std::size_t at = original.size() / 2;
    struct Edit {
        const char* name;
        std::size_t removed;
        std::size_t inserted;
    };
    for (const Edit& edit : {Edit{"insert", 0, 1000}, Edit{"delete", 3000, 0}, Edit{"overwrite", 100, 100}}) {
        SCOPED_TRACE(edit.name);
        std::vector<std::uint8_t> edited(original.begin(), original.begin() + std::ptrdiff_t(at));
        const std::vector<std::uint8_t> added = Noise(edit.inserted, 9);
        edited.insert(edited.end(), added.begin(), added.end());
        edited.insert(edited.end(), original.begin() + std::ptrdiff_t(at + edit.removed), original.end());

        const std::set<std::size_t> before = Cuts(FastCdcChunks(original));
        const std::set<std::size_t> after = Cuts(FastCdcChunks(edited));
        // Every cut before the edit stays.
        for (const std::size_t cut : before) {
            if (cut <= at) {
                EXPECT_TRUE(after.count(cut)) << cut;
            }
        }
        // Past the edit the cuts come back, shifted by the edit, within two chunks of it.
        const std::ptrdiff_t shift = std::ptrdiff_t(edit.inserted) - std::ptrdiff_t(edit.removed);
        std::size_t firstShared = 0;
        for (const std::size_t cut : before) {
            if (cut > at + edit.removed && after.count(std::size_t(std::ptrdiff_t(cut) + shift))) {
                firstShared = cut;
                break;
            }
        }
        ASSERT_NE(firstShared, 0u);
        EXPECT_LT(firstShared, at + edit.removed + 2 * kPackChunking.maxSize);
        for (const std::size_t cut : before) {
            if (cut >= firstShared) {
                EXPECT_TRUE(after.count(std::size_t(std::ptrdiff_t(cut) + shift))) << cut;
            }
        }
    }
}

TEST(FastCdc, UsableParameters) {
    EXPECT_TRUE(FastCdcUsable(kPackChunking));
    EXPECT_FALSE(FastCdcUsable({16384, 65535, 262144})); // average not a power of two
    EXPECT_FALSE(FastCdcUsable({70000, 65536, 262144})); // min above the average
    EXPECT_FALSE(FastCdcUsable({16384, 65536, 60000}));  // max below the average
    EXPECT_FALSE(FastCdcUsable({0, 256, 1024}));         // no minimum
}

} // namespace
