#pragma once

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The window layout, a JSON resource of the bundle (docs/layout.md). Pictures are named by the RCDATA
// resources that hold their PNG files, so a skin can be changed with vendaria-kit alone.

struct LayoutFont {
    QString face;
    int height = 0;              // negative: the character height in pixels
    std::optional<QColor> color; // the text colour
};

struct LayoutControl {
    QString name;
    QString kind; // "image", "label", "panel", "progressBar", "imageButton"
    QRect bounds;
    int tag = 0;
    bool enabled = true;
    bool visible = true;
    bool autoSize = false;
    QString caption;
    Qt::Alignment alignment = Qt::AlignLeft;
    std::optional<LayoutFont> font;
    std::map<QString, QString> pictures; // property -> resource name
    // Progress bars.
    std::optional<std::int64_t> min, max, position;
    int peakOffsetX = 0, peakOffsetY = 0, decorationOffsetX = 0, decorationOffsetY = 0;
    int direction = 0;
    // Image buttons.
    unsigned framesCount = 1;
    unsigned interval = 1000;
    QString onClick;
};

struct Layout {
    QSize size;
    QString caption;
    QColor color;
    LayoutFont font;
    bool centre = false;
    bool visible = true;
    QString onCreate;
    std::vector<LayoutControl> controls;
};

// The name of the layout's RCDATA resource.
inline constexpr char kLayoutResource[] = "LAYOUT";

// Throws platform::Exception with a message naming what is wrong.
Layout ParseLayout(const QByteArray& json);
