#pragma once

#include <QImage>
#include <QString>

#include <utility>
#include <vector>

struct ArtFonts {
    QString latin;  // family for Latin captions; empty: the default sans serif
    QString arabic; // family for Arabic captions
};

// Every picture of the skin by its resource name.
std::vector<std::pair<QString, QImage>> DrawSkinArt(const ArtFonts& fonts);

// A frame strip as the image button reads it: frame 0, then each later frame's colour bytes XOR the
// frame before it (alpha from frame 0 only).
QImage EncodeFrameStrip(const std::vector<QImage>& frames);
