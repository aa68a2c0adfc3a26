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

// The pixels of picture at least half opaque (alpha 128 and above): the shape of a window that shows the
// skin where nothing blends translucent pixels with what lies behind. A soft shadow falls outside it.
QRegion OpaquePixels(const QImage& picture);

// The skin as such a shaped window shows it: every pixel in its own colour at full alpha, since nothing
// would blend it.
QImage SolidSkin(const QImage& picture);

// Whether translucent windows are blended with what lies behind them: always, except on an X11 display
// without a compositing manager, where their transparent parts come out black.
bool WindowsBlend();
