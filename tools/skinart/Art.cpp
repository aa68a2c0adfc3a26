/*
 * Paints the launcher's pictures in code with QPainter and returns them as a list of name and
 * image pairs. DrawSkinArt calls one drawing function per kind of picture, once for each state,
 * and Tint derives the state's colours from one base palette. Most pictures start from a
 * transparent premultiplied canvas and leave through Straight; the Start animation also goes
 * through EncodeFrameStrip, which stores later frames as differences. No state is kept between
 * calls, but text is drawn, so a QGuiApplication must exist first.
 */
#include "tools/skinart/Art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstring>

namespace {

// Places that need this gold half transparent repeat its numbers 214, 178, 94 with an alpha, in
// Skin and BarDecoration. A change here has to be made there too.
const QColor kGold(214, 178, 94);
const QColor kGoldDark(120, 88, 36);
const QColor kStoneTop(46, 50, 62);
const QColor kStoneBottom(18, 20, 26);
const QColor kText(212, 212, 212);

// The fill is needed because a new QImage holds uninitialised pixels. The premultiplied format is
// the one QPainter blends into most directly; Straight converts the finished picture.
QImage Blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Pictures are saved with straight alpha, as PNG stores them.
QImage Straight(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Sizes are in pixels, not points, so captions fit their fixed rectangles whatever the screen's
// DPI. An empty family falls back to DejaVu Sans, and hinting is off so that glyph shapes are not
// bent to the pixel grid.
QFont Font(const QString& family, int pixels, bool bold = false) {
    QFont font(family.isEmpty() ? QStringLiteral("DejaVu Sans") : family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Render hints belong to the painter, not the image, so each new painter needs this call before it
// draws.
void Begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QImage Skin(const ArtFonts& fonts) {
    QImage image = Blank(800, 600);
    QPainter p(&image);
    Begin(p);
    // The panel spans x 120 to 780 and y 70 to 480. The grain loops and the title rectangles below
    // repeat these numbers, so moving the panel means changing them as well.
    const QRectF panel(120, 70, 660, 410);
    // Soft shadow: rings of growing alpha toward the panel, so the edge fades into the desktop.
    p.setPen(Qt::NoPen);
    // Each ring is a filled rectangle, so the inner ones lie on top of the outer ones and the
    // darkness adds up. Alpha runs from 2 at i = 28 (t = 0) to 15 at i = 1 (t = 0.964). The 6
    // added to top and bottom drops the shadow below the panel.
    for (int i = 28; i > 0; --i) {
        const double t = 1.0 - i / 28.0;
        p.setBrush(QColor(0, 0, 0, int(14 * t * t + 2)));
        p.drawRoundedRect(panel.adjusted(-i, -i + 6, i, i + 6), 18 + i, 18 + i);
    }
    QLinearGradient stone(panel.topLeft(), panel.bottomLeft());
    stone.setColorAt(0, kStoneTop);
    stone.setColorAt(1, kStoneBottom);
    p.setBrush(stone);
    p.drawRoundedRect(panel, 18, 18);
    // A faint, fixed grain so the panel reads as stone.
    p.save();
    // The grain is laid out on a square grid, so without this clip its dots would show outside the
    // rounded corners.
    QPainterPath clip;
    clip.addRoundedRect(panel, 18, 18);
    p.setClipPath(clip);
    for (int y = 70; y < 480; y += 3) {
        for (int x = 120; x < 780; x += 3) {
            // A hash of the position instead of a random number, so every run draws the same
            // grain. Subtracting the floor gives a fraction in [0, 1) for negative n too: -2.3
            // becomes 0.7. Only fractions above 0.82 leave a dot, and a faint one: 0.9 gives alpha
            // 4, and the highest possible is 10.
            const double n = std::sin(x * 12.9898 + y * 78.233) * 43758.5453;
            const double f = n - std::floor(n);
            if (f > 0.82)
                p.fillRect(QRectF(x, y, 2, 2), QColor(255, 255, 255, int((f - 0.82) * 60)));
        }
    }
    // Drops the clip, so that the frame and all later drawing are not cut to the panel.
    p.restore();
    // Gold frame, inner line.
    QLinearGradient gold(panel.topLeft(), panel.bottomRight());
    gold.setColorAt(0, kGold);
    gold.setColorAt(0.5, kGoldDark);
    gold.setColorAt(1, kGold);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(gold), 3));
    // A pen is centred on its path, so insetting by half of its 3 pixels puts the outer edge of
    // the frame on the panel's edge.
    p.drawRoundedRect(panel.adjusted(1.5, 1.5, -1.5, -1.5), 17, 17);
    p.setPen(QPen(QColor(214, 178, 94, 90), 1));
    p.drawRoundedRect(panel.adjusted(9, 9, -9, -9), 12, 12);
    // Title.
    p.setPen(QColor(214, 178, 94, 200));
    p.setFont(Font(fonts.latin, 15));
    p.drawText(QRectF(120, 92, 660, 22), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("RUNEFALL"));
    p.setPen(kGold);
    p.setFont(Font(fonts.latin, 52));
    p.drawText(QRectF(120, 108, 660, 70), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("VENDARIA"));
    p.setPen(QPen(QColor(214, 178, 94, 140), 1));
    // Both rules run from 230 to 670, centred on x = 450 like the panel and the title.
    p.drawLine(QPointF(230, 190), QPointF(670, 190));
    p.drawLine(QPointF(230, 298), QPointF(670, 298));
    // Inset behind the status line and the bars.
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.setBrush(QColor(8, 9, 12, 150));
    p.drawRoundedRect(QRectF(150, 312, 594, 92), 8, 8);
    // Plinth under Start.
    QLinearGradient plinth(QPointF(0, 400), QPointF(0, 460));
    plinth.setColorAt(0, QColor(0, 0, 0, 0));
    plinth.setColorAt(1, QColor(0, 0, 0, 110));
    p.setPen(Qt::NoPen);
    p.setBrush(plinth);
    p.drawRoundedRect(QRectF(320, 400, 241, 58), 10, 10);
    return Straight(image);
}

// The state a button picture shows. Up is the base look, which Tint returns unchanged.
enum class Look { Up, Over, Down, Disabled };

// Over scales the brightness by 1.35; where that passes 255, as for kGold (214 becomes 289), Qt
// takes the excess from the saturation, so gold turns paler. Down divides the brightness by 1.3.
// Disabled drops the hue first and then darkens: kGold becomes grey 177, then about 126. Alpha is
// kept in each case.
QColor Tint(const QColor& c, Look look) {
    switch (look) {
    case Look::Over:
        return c.lighter(135);
    case Look::Down:
        return c.darker(130);
    case Look::Disabled: {
        const int g = qGray(c.rgb());
        return QColor(g, g, g, c.alpha()).darker(140);
    }
    case Look::Up:
        break;
    }
    return c;
}

// Close and minimise: a small plate with a glyph.
QImage CaptionButton(bool close, Look look) {
    QImage image = Blank(38, 24);
    QPainter p(&image);
    Begin(p);
    // Pressed, the glyph moves one pixel right and down while the plate stays, which makes it look
    // pushed in.
    const double shift = look == Look::Down ? 1 : 0;
    p.setPen(QPen(Tint(kGoldDark, look), 1));
    p.setBrush(Tint(QColor(40, 44, 54), look));
    // The half-pixel coordinates centre the 1-pixel outline on whole pixels, so its straight sides
    // stay sharp under antialiasing.
    p.drawRoundedRect(QRectF(1.5, 1.5, 35, 21), 6, 6);
    p.setPen(QPen(Tint(kGold, look), 2.2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(14 + shift, 7 + shift), QPointF(24 + shift, 17 + shift));
        p.drawLine(QPointF(24 + shift, 7 + shift), QPointF(14 + shift, 17 + shift));
    } else {
        p.drawLine(QPointF(13 + shift, 15 + shift), QPointF(25 + shift, 15 + shift));
    }
    return Straight(image);
}

// Link buttons: a round medallion with a sign and a caption under it; the corners stay transparent.
QImage LinkButton(int width, const QString& sign, const QString& caption, const ArtFonts& fonts, Look look) {
    QImage image = Blank(width, 64);
    QPainter p(&image);
    Begin(p);
    // Pressed, the medallion drops by one pixel and the sign follows, as its rectangle is built
    // from the centre. The caption stays put. With radius 20 and half the pen, the disc then ends
    // at 25 + 21 = 46, just above the caption at 47.
    const QPointF centre(width / 2.0, look == Look::Down ? 25 : 24);
    // The gradient starts 6 pixels up and left of the middle, so the light seems to come from the
    // top left.
    QRadialGradient face(centre - QPointF(6, 6), 26);
    face.setColorAt(0, Tint(QColor(70, 76, 92), look));
    face.setColorAt(1, Tint(QColor(24, 26, 32), look));
    p.setPen(QPen(Tint(kGold, look), 2));
    p.setBrush(face);
    p.drawEllipse(centre, 20, 20);
    p.setPen(Tint(kGold, look));
    p.setFont(Font(fonts.latin, 22));
    p.drawText(QRectF(centre.x() - 20, centre.y() - 20, 40, 40), Qt::AlignCenter, sign);
    p.setPen(Tint(kText, look));
    p.setFont(Font(fonts.latin, 10));
    p.drawText(QRectF(0, 47, width, 16), Qt::AlignCenter, caption);
    return Straight(image);
}

QImage LanguageButton(const QString& text, const ArtFonts& fonts, const QString& family, Look look) {
    QImage image = Blank(19, 12);
    QPainter p(&image);
    Begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(Tint(QColor(36, 40, 50), look));
    p.drawRoundedRect(QRectF(0.5, 0.5, 18, 11), 3, 3);
    p.setPen(Tint(kGold, look));
    // Font choice falls back in two steps: an empty family takes the Latin one, and if that is
    // empty too, Font takes its default. A missing Arabic font therefore still gives a picture.
    p.setFont(Font(family.isEmpty() ? fonts.latin : family, 8));
    p.drawText(QRectF(0, 0, 19, 12), Qt::AlignCenter, text);
    return Straight(image);
}

QImage BoardButton(Look look) {
    QImage image = Blank(72, 64);
    QPainter p(&image);
    Begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(Tint(kGold, look));
    // The three bars share the baseline y = 54 (28 + 26, 14 + 40, 36 + 18) and stand 3 pixels
    // apart. Keep y plus height at 54 when changing one.
    p.drawRect(QRectF(18, 28, 10, 26));
    p.drawRect(QRectF(31, 14, 10, 40));
    p.drawRect(QRectF(44, 36, 10, 18));
    return Straight(image);
}

// Full check: a tall plate with a circular arrow and a two-line caption.
QImage FullCheckButton(const QStringList& caption, const QString& family, Look look) {
    QImage image = Blank(47, 74);
    QPainter p(&image);
    Begin(p);
    QLinearGradient plate(QPointF(0, 0), QPointF(0, 74));
    plate.setColorAt(0, Tint(QColor(62, 68, 82), look));
    plate.setColorAt(1, Tint(QColor(22, 24, 30), look));
    p.setPen(QPen(Tint(kGoldDark, look), 1.5));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(1, 1, 45, 72), 9, 9);
    p.setPen(QPen(Tint(kGold, look), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(12, 10, 23, 23);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This one
    // starts at 40 degrees and sweeps 280, leaving a gap of 80 on the right. It starts near (32,
    // 14), inside the triangle drawn next, so the arrow head covers that end.
    p.drawArc(ring, 40 * 16, 280 * 16);
    QPainterPath head;
    head.moveTo(33, 9);
    head.lineTo(34, 18);
    head.lineTo(26, 14);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Tint(kGold, look));
    p.drawPath(head);
    p.setPen(Tint(kText, look));
    p.setFont(Font(family, 10));
    // value() gives an empty string for a missing entry, so a one-word caption draws just its
    // first line. Entries after the second are ignored.
    p.drawText(QRectF(0, 38, 47, 16), Qt::AlignCenter, caption.value(0));
    p.drawText(QRectF(0, 53, 47, 16), Qt::AlignCenter, caption.value(1));
    return Straight(image);
}

// One frame of Start: a golden plate; `sheen` in [0, 1) moves a light band across it.
QImage StartFrame(const QString& caption, const QString& family, Look look, double sheen) {
    QImage image = Blank(201, 40);
    QPainter p(&image);
    Begin(p);
    QLinearGradient plate(QPointF(0, 0), QPointF(0, 40));
    plate.setColorAt(0, Tint(QColor(236, 200, 112), look));
    plate.setColorAt(0.5, Tint(QColor(190, 148, 64), look));
    plate.setColorAt(1, Tint(QColor(120, 86, 30), look));
    p.setPen(QPen(Tint(QColor(80, 56, 20), look), 2));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(1, 1, 199, 38), 12, 12);
    // A negative sheen means a still frame without the band.
    if (sheen >= 0) {
        // The band only brightens colour; alpha stays that of frame 0.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        // The band starts and ends outside the 201-pixel plate: at sheen 0 it covers -60 to -10,
        // at 39/40 it starts at 252. The first and last moving frames thus look like the still
        // ones, and the animation can loop without a jump.
        const double x = -60 + sheen * 320;
        QLinearGradient band(QPointF(x, 0), QPointF(x + 50, 0));
        band.setColorAt(0, QColor(255, 255, 255, 0));
        band.setColorAt(0.5, QColor(255, 250, 230, 120));
        band.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(band);
        p.drawRect(QRectF(x, 0, 50, 40));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The caption is drawn after the band, so the light passes behind the letters and they keep
    // their colour.
    p.setPen(Tint(QColor(40, 26, 8), look));
    p.setFont(Font(family, 20));
    p.drawText(QRectF(0, 0, 201, 40), Qt::AlignCenter, caption);
    return Straight(image);
}

// Frames 0 to 39 move the band 8 pixels each (320 / 40); frames 40 to 59 are still, a pause before
// the next pass. The result is 201 pixels wide and 60 * 40 = 2400 high.
QImage StartStrip(const QString& caption, const QString& family, Look look) {
    std::vector<QImage> frames;
    for (int k = 0; k < 60; ++k)
        frames.push_back(StartFrame(caption, family, look, k < 40 ? k / 40.0 : -1));
    return EncodeFrameStrip(frames);
}

// Progress bar pictures, 495 x 23.
QImage BarBackground() {
    // Unlike the buttons, this starts from an opaque fill, so the corners outside the rounded
    // shape are solid. Drawing over opaque pixels keeps them opaque, where straight and
    // premultiplied colours are the same, so Straight is not needed.
    QImage image(495, 23, QImage::Format_ARGB32);
    image.fill(QColor(10, 11, 14));
    QPainter p(&image);
    Begin(p);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(QColor(22, 24, 30));
    p.drawRoundedRect(QRectF(0.5, 0.5, 494, 22), 5, 5);
    QLinearGradient shade(QPointF(0, 0), QPointF(0, 23));
    shade.setColorAt(0, QColor(0, 0, 0, 120));
    // The shade is gone at 0.4 of the height, about 9 pixels down, and the last stop holds for the
    // rest.
    shade.setColorAt(0.4, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(1, 1, 493, 21), 5, 5);
    return image;
}

QImage BarFill(const QColor& light, const QColor& dark) {
    QImage image(495, 23, QImage::Format_ARGB32);
    // The same colour as under BarBackground, so the corners of both pictures match.
    image.fill(QColor(10, 11, 14));
    QPainter p(&image);
    Begin(p);
    QLinearGradient fill(QPointF(0, 0), QPointF(0, 23));
    fill.setColorAt(0, light);
    fill.setColorAt(0.5, dark);
    fill.setColorAt(1, dark.darker(150));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 2, 493, 19), 4, 4);
    return image;
}

// A transparent overlay: a gold outline on the same rectangle as BarBackground's, and a weak white
// strip near the top as gloss.
QImage BarDecoration() {
    QImage image = Blank(495, 23);
    QPainter p(&image);
    Begin(p);
    p.setPen(QPen(QColor(214, 178, 94, 170), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, 494, 22), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(QRectF(3, 3, 489, 7), 3, 3);
    return Straight(image);
}

QImage BarPeak(const QColor& glow) {
    QImage image = Blank(23, 23);
    QPainter p(&image);
    Begin(p);
    // The radius is half the picture's size, so the glow reaches alpha 0 at the edge and shows no
    // rim.
    QRadialGradient g(QPointF(11.5, 11.5), 11.5);
    g.setColorAt(0, QColor(255, 255, 255, 230));
    g.setColorAt(0.35, QColor(glow.red(), glow.green(), glow.blue(), 160));
    g.setColorAt(1, QColor(glow.red(), glow.green(), glow.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(0, 0, 23, 23));
    return Straight(image);
}

} // namespace

// Needs at least one frame, and all of them in the size of the first: width and height are read
// from frame 0 alone and used for every row copied or compared.
QImage EncodeFrameStrip(const std::vector<QImage>& frames) {
    const int w = frames.front().width();
    const int h = frames.front().height();
    QImage strip(w, h * int(frames.size()), QImage::Format_ARGB32);
    // Converting up front gives every frame four bytes per pixel, which the copy and the quint32
    // reads rely on, and makes the XOR work on straight colour values.
    std::vector<QImage> straight;
    for (const QImage& f : frames)
        straight.push_back(f.convertToFormat(QImage::Format_ARGB32));
    for (int y = 0; y < h; ++y)
        std::memcpy(strip.scanLine(y), straight[0].constScanLine(y), size_t(w) * 4);
    for (size_t k = 1; k < straight.size(); ++k) {
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<quint32*>(strip.scanLine(int(k) * h + y));
            const auto* now = reinterpret_cast<const quint32*>(straight[k].constScanLine(y));
            // The difference is taken against the previous picture, not its encoded form, so a
            // reader has to undo the frames in order from frame 0.
            const auto* before = reinterpret_cast<const quint32*>(straight[k - 1].constScanLine(y));
            // With 0xFFC89632 before and 0xFFC89A32 now, the stored pixel is 0xFF000C00; XOR with
            // the earlier colour gives C89A32 again. A change in alpha is lost here, which is why
            // StartFrame keeps its band from altering it. Equal frames become plain opaque black.
            for (int x = 0; x < w; ++x)
                out[x] = 0xFF000000u | ((now[x] ^ before[x]) & 0x00FFFFFFu);
        }
    }
    return strip;
}

// The list keeps the order of the calls below. Each name must be unique, because the tool's main
// uses it as the file name and a second picture would overwrite the first.
std::vector<std::pair<QString, QImage>> DrawSkinArt(const ArtFonts& fonts) {
    std::vector<std::pair<QString, QImage>> art;
    auto add = [&](const char* name, const QImage& image) {
        art.emplace_back(QString::fromLatin1(name), image);
    };

    add("SKIN", Skin(fonts));

    add("CLOSEBTN_UP", CaptionButton(true, Look::Up));
    add("CLOSEBTN_OVER", CaptionButton(true, Look::Over));
    add("CLOSEBTN_DOWN", CaptionButton(true, Look::Down));
    add("MINBTN_UP", CaptionButton(false, Look::Up));
    add("MINBTN_OVER", CaptionButton(false, Look::Over));
    add("MINBTN_DOWN", CaptionButton(false, Look::Down));

    struct Link {
        const char* prefix;
        int width;
        const char* sign;
        const char* caption;
    };
    // Widths differ per button while LinkButton fixes the height at 64. Each row yields three
    // pictures, prefix plus _UP, _OVER and _DOWN.
    const Link links[] = {{"WEBSITEBTN", 54, "W", "SITE"},
                          {"FORUMBTN", 60, "D", "FORUM"},
                          {"FBBTN", 66, "f", "FACEBOOK"},
                          {"CPBTN", 61, "R", "ACCOUNT"}};
    for (const Link& l : links) {
        const QString sign = QString::fromLatin1(l.sign);
        const QString caption = QString::fromLatin1(l.caption);
        const QString prefix = QString::fromLatin1(l.prefix);
        art.emplace_back(prefix + QStringLiteral("_UP"), LinkButton(l.width, sign, caption, fonts, Look::Up));
        art.emplace_back(prefix + QStringLiteral("_OVER"),
                         LinkButton(l.width, sign, caption, fonts, Look::Over));
        art.emplace_back(prefix + QStringLiteral("_DOWN"),
                         LinkButton(l.width, sign, caption, fonts, Look::Down));
    }

    // fromUtf8 requires this source to stay saved as UTF-8. The check caption is split in two
    // because FullCheckButton draws one entry per line.
    const QString arabicStart = QString::fromUtf8("ابدأ اللعبة");
    const QString arabicCheck1 = QString::fromUtf8("فحص");
    const QString arabicCheck2 = QString::fromUtf8("كامل");
    const QString english = QStringLiteral("EN");
    const QString arabic = QString::fromUtf8("ع");
    add("ENGBTN_UP", LanguageButton(english, fonts, fonts.latin, Look::Up));
    add("ENGBTN_OVER", LanguageButton(english, fonts, fonts.latin, Look::Over));
    add("ENGBTN_DOWN", LanguageButton(english, fonts, fonts.latin, Look::Down));
    add("ENGBTN_DIS", LanguageButton(english, fonts, fonts.latin, Look::Disabled));
    add("SECONDLANGBTN_UP", LanguageButton(arabic, fonts, fonts.arabic, Look::Up));
    add("SECONDLANGBTN_OVER", LanguageButton(arabic, fonts, fonts.arabic, Look::Over));
    add("SECONDLANGBTN_DOWN", LanguageButton(arabic, fonts, fonts.arabic, Look::Down));
    add("SECONDLANGBTN_DIS", LanguageButton(arabic, fonts, fonts.arabic, Look::Disabled));
    add("LBBTN_UP", BoardButton(Look::Up));
    add("LBBTN_OVER", BoardButton(Look::Over));
    add("LBBTN_DOWN", BoardButton(Look::Down));

    // Both bars share background and decoration; only the colours of fill and peak tell them
    // apart, gold for FILEBAR and blue for TOTALBAR.
    add("FILEBAR_BACKGROUND", BarBackground());
    add("FILEBAR_BAR", BarFill(QColor(240, 208, 120), QColor(176, 128, 40)));
    add("FILEBAR_DECORATION", BarDecoration());
    add("FILEBAR_PEAK", BarPeak(QColor(255, 214, 120)));
    add("TOTALBAR_BACKGROUND", BarBackground());
    add("TOTALBAR_BAR", BarFill(QColor(120, 210, 230), QColor(30, 110, 150)));
    add("TOTALBAR_DECORATION", BarDecoration());
    add("TOTALBAR_PEAK", BarPeak(QColor(140, 220, 255)));

    // Pack pictures: 50 to 55 English, 150 to 155 the second language.
    const QStringList checkEn{QStringLiteral("FULL"), QStringLiteral("CHECK")};
    const QStringList checkAr{arabicCheck1, arabicCheck2};
    // Within each language the order is full check disabled, up, over, then Start disabled, up,
    // over; the second language adds 100 to the number. Disabled Start is a single 201 x 40 frame,
    // while its up and over pictures are whole strips.
    add("PACK_50", FullCheckButton(checkEn, fonts.latin, Look::Disabled));
    add("PACK_51", FullCheckButton(checkEn, fonts.latin, Look::Up));
    add("PACK_52", FullCheckButton(checkEn, fonts.latin, Look::Over));
    add("PACK_53", StartFrame(QStringLiteral("START"), fonts.latin, Look::Disabled, -1));
    add("PACK_54", StartStrip(QStringLiteral("START"), fonts.latin, Look::Up));
    add("PACK_55", StartStrip(QStringLiteral("START"), fonts.latin, Look::Over));
    add("PACK_150", FullCheckButton(checkAr, fonts.arabic, Look::Disabled));
    add("PACK_151", FullCheckButton(checkAr, fonts.arabic, Look::Up));
    add("PACK_152", FullCheckButton(checkAr, fonts.arabic, Look::Over));
    add("PACK_153", StartFrame(arabicStart, fonts.arabic, Look::Disabled, -1));
    add("PACK_154", StartStrip(arabicStart, fonts.arabic, Look::Up));
    add("PACK_155", StartStrip(arabicStart, fonts.arabic, Look::Over));
    return art;
}
