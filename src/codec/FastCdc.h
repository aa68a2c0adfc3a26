#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Content-defined chunking: FastCDC with normalized chunking (level 2) over a 64-bit gear hash. The same
// bytes always give the same cuts, and an edit moves only the cuts near it, so a file's chunks can be found
// again in another version of it. docs/update-protocol.md describes the cut rule byte for byte.
struct FastCdcParameters {
    std::uint32_t minSize = 16 * 1024;
    std::uint32_t averageSize = 64 * 1024; // a power of two
    std::uint32_t maxSize = 256 * 1024;
    friend bool operator==(const FastCdcParameters&, const FastCdcParameters&) = default;
};

// The parameters of every pack this release tool writes, and the chunker's id in an index.
inline constexpr FastCdcParameters kPackChunking{};
inline constexpr std::uint16_t kFastCdcChunkerId = 1;

// Whether a chunker can run with these parameters: 64 <= min <= average <= max <= 1 GiB, the average a
// power of two from 2^8 to 2^28 (the masks take its log2 plus and minus 2 bits).
bool FastCdcUsable(const FastCdcParameters& parameters);

// The gear table: 256 values of splitmix64 seeded with 0, in order.
const std::array<std::uint64_t, 256>& FastCdcGear();

// The length of the chunk that starts at data's first byte. `data` holds the rest of the file, or at
// least maxSize bytes of it: a chunk never reaches beyond either. Only the last chunk of a file may be
// shorter than minSize.
std::size_t FastCdcCut(std::span<const std::uint8_t> data,
                       const FastCdcParameters& parameters = kPackChunking);

// The lengths of every chunk of a whole file, in order; none for an empty file.
std::vector<std::uint32_t> FastCdcChunks(std::span<const std::uint8_t> data,
                                         const FastCdcParameters& parameters = kPackChunking);
