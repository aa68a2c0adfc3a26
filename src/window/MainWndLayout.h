#pragma once

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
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

class QLabel;
class QWidget;
class TGlowProgressBar;
class TImgBtn;

// The controls a layout made, by the names the window knows them by; each is a child of the window.
struct MainWndControls {
    QLabel* background = nullptr;
    QLabel* downloadStatus = nullptr;
    TGlowProgressBar* file_progress = nullptr;
    TImgBtn* CloseBtn = nullptr;
    TGlowProgressBar* total_progress = nullptr;
    TImgBtn* MinBtn = nullptr;
    TImgBtn* WebsiteBtn = nullptr;
    TImgBtn* ForumBtn = nullptr;
    TImgBtn* FbBtn = nullptr;
    TImgBtn* CpBtn = nullptr;
    TImgBtn* engBtn = nullptr;
    TImgBtn* secondlangBtn = nullptr;
    TImgBtn* StartBtn = nullptr;
    TImgBtn* FullCheckBtn = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* speedStatus = nullptr;
    QWidget* Panel1 = nullptr;
    TImgBtn* LbBtn = nullptr;
    // Every control of the layout, in stacking order, bottom first.
    std::vector<QWidget*> stacking;
};

// The click handler a layout names (its onClick), to be run with the button clicked; an empty function
// when there is none of that name.
using ClickHandlerLookup = std::function<std::function<void(TImgBtn*)>(const QString& name)>;

// Makes the layout's controls on window (its size, caption and font too) and wires their click handlers.
// Throws platform::Exception naming what is wrong: an unknown kind or handler, a control twice or missing, a
// picture the bundle lacks.
MainWndControls BuildControls(const Layout& layout, QWidget& window, const ClickHandlerLookup& handlerFor);
