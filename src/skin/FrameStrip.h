#pragma once

#include <QImage>

#include <vector>

namespace skin {

// Cuts a vertical strip of count blocks of width x height into frames. Block 0 is frame 0; every later
// block holds the XOR of its colour bytes with those of the frame before. All frames keep frame 0's alpha.
// The strip must be a true-colour image of width x (count * height).
std::vector<QImage> CutFrameStrip(const QImage& strip, int width, int height, unsigned count);

} // namespace skin
