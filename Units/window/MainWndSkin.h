#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>

// The skin in premultiplied colour, as the translucent background window paints it: each colour channel
// c becomes c * a / 255 rounded to the nearest integer, alpha stays.
QImage PremultiplySkin(const QImage& picture);

// The pixels of picture whose alpha is 0, placed at offset: what a button's outline leaves out of the
// foreground window's region.
QRegion TransparentPixels(const QImage& picture, QPoint offset);
