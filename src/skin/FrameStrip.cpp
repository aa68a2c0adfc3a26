#include "skin/FrameStrip.h"

#include <cstdint>

namespace skin {
namespace {

// Pixel word and the bits that hold its colour samples (alpha excluded), per working format.
template <typename Word> struct Layout;
template <> struct Layout<std::uint32_t> {
    static constexpr QImage::Format format = QImage::Format_ARGB32;
    static constexpr std::uint32_t colour = 0x00FFFFFFu;
};
template <> struct Layout<std::uint64_t> {
    static constexpr QImage::Format format = QImage::Format_RGBA64;
    static constexpr std::uint64_t colour = 0x0000FFFFFFFFFFFFull;
};

template <typename Word>
std::vector<QImage> Cut(const QImage& source, int width, int height, unsigned count) {
    // Non-premultiplied, so colour bytes are the stored ones even where alpha is 0.
    const QImage strip = source.convertToFormat(Layout<Word>::format);
    std::vector<QImage> frames;
    frames.reserve(count);
    frames.push_back(strip.copy(0, 0, width, height));
    for (unsigned k = 1; k < count; ++k) {
        QImage frame = frames.back().copy();
        for (int r = 0; r < height; ++r) {
            auto* out = reinterpret_cast<Word*>(frame.scanLine(r));
            const auto* diff = reinterpret_cast<const Word*>(strip.constScanLine(int(k) * height + r));
            for (int c = 0; c < width; ++c)
                out[c] ^= diff[c] & Layout<Word>::colour;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace

std::vector<QImage> CutFrameStrip(const QImage& strip, int width, int height, unsigned count) {
    if (strip.depth() > 32)
        return Cut<std::uint64_t>(strip, width, height, count);
    return Cut<std::uint32_t>(strip, width, height, count);
}

} // namespace skin
