/*
 * Splits bytes into chunks whose ends depend on the content: a gear hash rolls over the data, and
 * a chunk ends where the hash's top bits are all zero, or at the maximum size. FastCdcChunks calls
 * FastCdcCut on what is left until nothing remains. The only shared state is the gear table, built
 * on first use and constant afterwards.
 */
#include "codec/FastCdc.h"

#include <algorithm>
#include <bit>

namespace {

std::array<std::uint64_t, 256> MakeGear() {
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0;
    for (std::uint64_t& value : gear) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return gear;
}

// The top `bits` bits: with the hash shifted left once a byte, they depend on the last 64 bytes only.
constexpr std::uint64_t TopBits(int bits) {
    return ~std::uint64_t{0} << (64 - bits);
}

} // namespace

bool FastCdcUsable(const FastCdcParameters& p) {
    return p.minSize >= 64 && p.minSize <= p.averageSize && p.averageSize <= p.maxSize &&
           p.maxSize <= (1u << 30) && std::has_single_bit(p.averageSize) && p.averageSize >= (1u << 8) &&
           p.averageSize <= (1u << 28);
}

const std::array<std::uint64_t, 256>& FastCdcGear() {
    static const std::array<std::uint64_t, 256> gear = MakeGear();
    return gear;
}

std::size_t FastCdcCut(std::span<const std::uint8_t> data, const FastCdcParameters& p) {
    std::size_t end = data.size();
    if (end <= p.minSize) {
        return end;
    }
    end = std::min<std::size_t>(end, p.maxSize);
    const std::size_t normal = std::min<std::size_t>(end, p.averageSize);
    // The default average of 65536 gives 16, so a cut needs 18 zero bits before the average (about
    // 1 in 262144 per byte) and 14 after it (1 in 16384).
    const int bits = std::countr_zero(p.averageSize);
    // Harder to hit before the average, easier after: chunk sizes bunch around the average.
    const std::uint64_t maskSmall = TopBits(bits + 2);
    const std::uint64_t maskLarge = TopBits(bits - 2);
    const auto& gear = FastCdcGear();
    std::uint64_t hash = 0;
    // The first minSize bytes are not hashed at all; starting elsewhere would move the cuts.
    std::size_t i = p.minSize;
    for (; i < normal; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if ((hash & maskSmall) == 0) {
            return i + 1;
        }
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if ((hash & maskLarge) == 0) {
            return i + 1;
        }
    }
    return end;
}

// Needs usable parameters: averageSize divides here, and the loop ends because every cut then
// takes at least one byte.
std::vector<std::uint32_t> FastCdcChunks(std::span<const std::uint8_t> data, const FastCdcParameters& p) {
    std::vector<std::uint32_t> lengths;
    lengths.reserve(data.size() / p.averageSize + 1);
    while (!data.empty()) {
        const std::size_t length = FastCdcCut(data, p);
        lengths.push_back(static_cast<std::uint32_t>(length));
        data = data.subspan(length);
    }
    return lengths;
}
