/*
 * Turns a JSON description of the window into live Qt controls in two stages. ParseLayout checks
 * the document and yields a Layout of plain values, without touching a widget or a resource.
 * BuildControls then creates one widget per entry in list order, loads its pictures from the
 * bundle, connects its click handler and records the controls the program knows by name. Either
 * stage throws platform::Exception at the first problem, and the second relies on checks made by
 * the first, such as the permitted kinds and picture names.
 */
#include "window/MainWndLayout.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "skin/GlowProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/Picture.h"
#include "window/MainWndViews.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>

#include <limits>
#include <utility>

namespace {

// Does not return, so the checks below need no else branch after calling it.
[[noreturn]] void Fail(const QString& what) {
    throw platform::Exception(QStringLiteral("Invalid layout: ") + what);
}

// Create builds an image button for a kind it does not test for, so a kind added here needs a
// branch there as well.
const QSet<QString>& Kinds() {
    static const QSet<QString> kKinds{QStringLiteral("image"), QStringLiteral("label"),
                                      QStringLiteral("panel"), QStringLiteral("progressBar"),
                                      QStringLiteral("imageButton")};
    return kKinds;
}

// CreateBar and CreateButton treat the last name as the leftover case, so a name added here
// without a branch there would be set as the Peak or DisPict picture. Labels and panels get the
// empty set, which makes a picture on them an error.
const QSet<QString>& PictureProperties(const QString& kind) {
    static const QSet<QString> kNone;
    static const QSet<QString> kImage{QStringLiteral("Picture")};
    static const QSet<QString> kBar{QStringLiteral("Background"), QStringLiteral("Bar"),
                                    QStringLiteral("Decoration"), QStringLiteral("Peak")};
    static const QSet<QString> kButton{QStringLiteral("Picture"), QStringLiteral("OverPict"),
                                       QStringLiteral("DownPict"), QStringLiteral("UpPict"),
                                       QStringLiteral("DisPict")};
    if (kind == QLatin1String("image"))
        return kImage;
    if (kind == QLatin1String("progressBar"))
        return kBar;
    if (kind == QLatin1String("imageButton"))
        return kButton;
    return kNone;
}

// An absent key gives the fallback as it stands, with no range test. A key that is present, even
// as null, must hold a number.
std::int64_t Integer(const QJsonObject& o, const char* key, const QString& where, std::int64_t low,
                     std::int64_t high, std::int64_t fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    // NaN stands in for a value that is no number; isDouble is tested first, so the NaN is not
    // cast. Casting there and back finds fractions: 12.0 passes, while 12.5 becomes 12 and fails.
    const double d = v.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!v.isDouble() || d != static_cast<double>(static_cast<std::int64_t>(d)) || d < double(low) ||
        d > double(high))
        Fail(QStringLiteral("%1: \"%2\" must be a whole number from %3 to %4")
                 .arg(where, QLatin1String(key))
                 .arg(low)
                 .arg(high));
    return static_cast<std::int64_t>(d);
}

bool Flag(const QJsonObject& o, const char* key, const QString& where, bool fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (!v.isBool())
        Fail(QStringLiteral("%1: \"%2\" must be true or false").arg(where, QLatin1String(key)));
    return v.toBool();
}

// Absent and empty texts look the same to the caller, which then applies its own default or, for a
// control's name, refuses the entry.
QString Text(const QJsonObject& o, const char* key, const QString& where) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return {};
    if (!v.isString())
        Fail(QStringLiteral("%1: \"%2\" must be a text").arg(where, QLatin1String(key)));
    return v.toString();
}

QColor Colour(const QString& text, const QString& where) {
    // The form is tested first because QColor::fromString also takes colour names and other digit
    // counts, such as "red" or "#abc".
    static const QRegularExpression kForm(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!kForm.match(text).hasMatch())
        Fail(QStringLiteral("%1: colour \"%2\" must read #rrggbb").arg(where, text));
    return QColor::fromString(text);
}

// Each part is optional. An empty face, a height of 0 and an unset colour later mean that the
// window's font or the label's own colour is kept.
LayoutFont Font(const QJsonValue& value, const QString& where) {
    if (!value.isObject())
        Fail(where + QStringLiteral(": \"font\" must be an object"));
    const QJsonObject o = value.toObject();
    LayoutFont font;
    font.face = Text(o, "face", where);
    font.height = int(Integer(o, "height", where, -1000, 1000, 0));
    const QString colour = Text(o, "color", where);
    if (!colour.isEmpty())
        font.color = Colour(colour, where);
    return font;
}

// Until the name is known, messages point to the entry by its index, counted from 0; after that
// they use the name.
LayoutControl Control(const QJsonValue& value, int index) {
    QString where = QStringLiteral("control %1").arg(index);
    if (!value.isObject())
        Fail(where + QStringLiteral(" must be an object"));
    const QJsonObject o = value.toObject();
    LayoutControl c;
    c.name = Text(o, "name", where);
    if (c.name.isEmpty())
        Fail(where + QStringLiteral(" has no name"));
    where = QStringLiteral("control \"%1\"").arg(c.name);
    c.kind = Text(o, "kind", where);
    if (!Kinds().contains(c.kind))
        Fail(QStringLiteral("%1: unknown kind \"%2\"").arg(where, c.kind));
    constexpr std::int64_t kCoord = 100000;
    // Left and top may be negative, which places a control partly or wholly outside the window; a
    // width or height may be 0 but not less.
    c.bounds = QRect(
        int(Integer(o, "left", where, -kCoord, kCoord, 0)), int(Integer(o, "top", where, -kCoord, kCoord, 0)),
        int(Integer(o, "width", where, 0, kCoord, 0)), int(Integer(o, "height", where, 0, kCoord, 0)));
    c.tag =
        int(Integer(o, "tag", where, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0));
    c.enabled = Flag(o, "enabled", where, true);
    c.visible = Flag(o, "visible", where, true);
    c.autoSize = Flag(o, "autoSize", where, false);
    c.caption = Text(o, "caption", where);
    const QString alignment = Text(o, "alignment", where);
    // An absent alignment and "left" both keep the value that LayoutControl starts with.
    if (alignment == QLatin1String("right"))
        c.alignment = Qt::AlignRight;
    else if (alignment == QLatin1String("center"))
        c.alignment = Qt::AlignHCenter;
    else if (!alignment.isEmpty() && alignment != QLatin1String("left"))
        Fail(QStringLiteral("%1: alignment \"%2\" must be left, right or center").arg(where, alignment));
    if (o.contains(QLatin1String("font")))
        c.font = Font(o.value(QLatin1String("font")), where);
    const QJsonValue pictures = o.value(QLatin1String("pictures"));
    if (!pictures.isUndefined()) {
        if (!pictures.isObject())
            Fail(where + QStringLiteral(": \"pictures\" must be an object"));
        const QJsonObject p = pictures.toObject();
        // The name is checked against the kind here, but whether the resource exists only shows
        // when LoadPicture runs.
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (!PictureProperties(c.kind).contains(it.key()))
                Fail(QStringLiteral("%1: a %2 has no picture \"%3\"").arg(where, c.kind, it.key()));
            if (!it.value().isString() || it.value().toString().isEmpty())
                Fail(QStringLiteral("%1: picture \"%2\" must name a resource").arg(where, it.key()));
            c.pictures[it.key()] = it.value().toString();
        }
    }
    constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max() / 2;
    // These three stay unset when absent, so CreateBar can tell a missing value from a written 0
    // and leave the bar's own value alone.
    if (o.contains(QLatin1String("min")))
        c.min = Integer(o, "min", where, -kBig, kBig, 0);
    if (o.contains(QLatin1String("max")))
        c.max = Integer(o, "max", where, -kBig, kBig, 0);
    if (o.contains(QLatin1String("position")))
        c.position = Integer(o, "position", where, -kBig, kBig, 0);
    c.peakOffsetX = int(Integer(o, "peakOffsetX", where, -kCoord, kCoord, 0));
    c.peakOffsetY = int(Integer(o, "peakOffsetY", where, -kCoord, kCoord, 0));
    c.decorationOffsetX = int(Integer(o, "decorationOffsetX", where, -kCoord, kCoord, 0));
    c.decorationOffsetY = int(Integer(o, "decorationOffsetY", where, -kCoord, kCoord, 0));
    // The range matters because CreateBar casts the number straight to TProgressDirection.
    c.direction = int(Integer(o, "direction", where, 0, 3, 0));
    c.framesCount = unsigned(Integer(o, "framesCount", where, 0, 100000, 1));
    c.interval = unsigned(Integer(o, "interval", where, 1, 3600000, 1000));
    c.onClick = Text(o, "onClick", where);
    return c;
}

} // namespace

// Works from the outside in: syntax, the window object, then the controls. A failure leaves by
// exception, so the caller does not receive a half-filled Layout.
Layout ParseLayout(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        Fail(QStringLiteral("the document must be an object"));
    const QJsonObject root = doc.object();
    const QJsonValue window = root.value(QLatin1String("window"));
    if (!window.isObject())
        Fail(QStringLiteral("\"window\" must be an object"));
    const QJsonObject w = window.toObject();
    const QString where = QStringLiteral("window");
    Layout layout;
    layout.size =
        QSize(int(Integer(w, "width", where, 1, 100000, 0)), int(Integer(w, "height", where, 1, 100000, 0)));
    // Integer returns the fallback 0 for an absent size without testing it, so absence is caught
    // here; a 0 written in the document has already failed its range of 1 to 100000.
    if (!w.contains(QLatin1String("width")) || !w.contains(QLatin1String("height")))
        Fail(QStringLiteral("window: \"width\" and \"height\" are required"));
    layout.caption = Text(w, "caption", where);
    const QString colour = Text(w, "color", where);
    layout.color = colour.isEmpty() ? QColor(Qt::white) : Colour(colour, where);
    if (w.contains(QLatin1String("font")))
        layout.font = Font(w.value(QLatin1String("font")), where);
    const QString position = Text(w, "position", where);
    if (!position.isEmpty() && position != QLatin1String("screenCenter") &&
        position != QLatin1String("default"))
        Fail(QStringLiteral("window: position \"%1\" must be screenCenter or default").arg(position));
    // Both "default" and an absent position leave this false.
    layout.centre = position == QLatin1String("screenCenter");
    layout.visible = Flag(w, "visible", where, true);
    layout.onCreate = Text(w, "onCreate", where);
    const QJsonValue controls = root.value(QLatin1String("controls"));
    if (!controls.isArray())
        Fail(QStringLiteral("\"controls\" must be a list"));
    // Covers all names, including those of controls that the builder does not bind to a member.
    QSet<QString> names;
    int index = 0;
    for (const QJsonValue& v : controls.toArray()) {
        LayoutControl c = Control(v, index++);
        if (names.contains(c.name))
            Fail(QStringLiteral("two controls are named \"%1\"").arg(c.name));
        names.insert(c.name);
        layout.controls.push_back(std::move(c));
    }
    return layout;
}

namespace {

// Keeps two failures apart, a resource that is not in the bundle and one whose bytes are no
// picture, and names the control in both messages.
TPicture LoadPicture(const QString& resource, const QString& control) {
    const auto bytes =
        platform::LoadResource(platform::ResourceType::RcData, platform::ResourceId::Name(resource));
    if (!bytes)
        throw platform::Exception(
            QStringLiteral("Invalid layout: picture \"%1\" of \"%2\" is not in the bundle")
                .arg(resource, control));
    TPicture picture;
    if (!picture.LoadFromData(*bytes))
        throw platform::Exception(
            QStringLiteral("Invalid layout: picture \"%1\" of \"%2\" is no image").arg(resource, control));
    return picture;
}

// The sign of the height makes no difference: -12 and 12 both give 12 pixels, and 0 keeps the size
// of the base font.
QFont ControlFont(const LayoutFont& font, const QFont& base) {
    QFont f = base;
    if (!font.face.isEmpty())
        f.setFamily(font.face);
    if (font.height < 0)
        f.setPixelSize(-font.height);
    else if (font.height > 0)
        f.setPixelSize(font.height);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Creates the controls of the layout on a window and wires their handlers.
class ControlsBuilder {
public:
    // Only references are kept, so the window and the lookup must outlive the builder.
    ControlsBuilder(QWidget& window, const ClickHandlerLookup& handlerFor)
        : w_(window), handlerFor_(handlerFor) {}

    // Good for one call per builder, since the collected controls are moved out at the end. If it
    // throws, the widgets created so far remain children of the window and are deleted with it.
    MainWndControls Build(const Layout& layout) {
        w_.setFixedSize(layout.size);
        w_.setWindowTitle(layout.caption);
        // Set before the controls are created, because CreateLabel takes the window's font as the
        // base for a label's own.
        w_.setFont(ControlFont(layout.font, w_.font()));
        // Qt puts a new child above its siblings, so creating in list order gives the stacking
        // order, bottom first.
        for (const LayoutControl& c : layout.controls)
            c_.stacking.push_back(Create(c));
        // Filled after the loop, when the members have their final values; void* is enough because
        // only null is tested. A known name on the wrong kind is often not bound and so is
        // reported here as missing, for example a "StartBtn" declared as a panel.
        const std::pair<const char*, void*> required[] = {
            {"background", c_.background},
            {"downloadStatus", c_.downloadStatus},
            {"file_progress", c_.file_progress},
            {"CloseBtn", c_.CloseBtn},
            {"total_progress", c_.total_progress},
            {"MinBtn", c_.MinBtn},
            {"WebsiteBtn", c_.WebsiteBtn},
            {"ForumBtn", c_.ForumBtn},
            {"FbBtn", c_.FbBtn},
            {"CpBtn", c_.CpBtn},
            {"engBtn", c_.engBtn},
            {"secondlangBtn", c_.secondlangBtn},
            {"StartBtn", c_.StartBtn},
            {"FullCheckBtn", c_.FullCheckBtn},
            {"lblStatus", c_.lblStatus},
            {"speedStatus", c_.speedStatus},
            {"Panel1", c_.Panel1},
            {"LbBtn", c_.LbBtn},
        };
        for (const auto& [name, control] : required) {
            if (control == nullptr)
                throw platform::Exception(
                    QStringLiteral("Invalid layout: the control \"%1\" is missing").arg(QLatin1String(name)));
        }
        return std::move(c_);
    }

private:
    // ParseLayout already refuses equal names; this also holds for a Layout that was filled in
    // some other way.
    template <typename T> T* Claim(T*& member, T* control, const LayoutControl& c) {
        if (member != nullptr)
            throw platform::Exception(QStringLiteral("Invalid layout: \"%1\" twice").arg(c.name));
        member = control;
        return control;
    }

    // Does nothing when the name differs, so a creator can offer its control to several members in
    // turn and at most one takes it.
    template <typename T> void Bind(const LayoutControl& c, const char* name, T*& member, T* control) {
        if (c.name == QLatin1String(name))
            Claim(member, control, c);
    }

    [[noreturn]] void WrongKind(const LayoutControl& c) {
        throw platform::Exception(
            QStringLiteral("Invalid layout: \"%1\" cannot be a %2").arg(c.name, c.kind));
    }

    // Does what the kinds have in common after the specific creator has run: object name, tag,
    // visibility and click handler. The final else relies on Control having refused unknown kinds.
    QWidget* Create(const LayoutControl& c) {
        QWidget* control = nullptr;
        if (c.kind == QLatin1String("image") || c.kind == QLatin1String("label"))
            control = CreateLabel(c);
        else if (c.kind == QLatin1String("panel"))
            control = CreatePanel(c);
        else if (c.kind == QLatin1String("progressBar"))
            control = CreateBar(c);
        else
            control = CreateButton(c);
        control->setObjectName(c.name);
        SetControlTag(control, c.tag);
        if (!c.visible)
            control->hide();
        if (!c.onClick.isEmpty()) {
            auto* button = qobject_cast<TImgBtn*>(control);
            // An empty lookup, an unknown handler name and a control that is no button all end in
            // the same exception, so a misspelt onClick shows while the window is being built and
            // not at the first click.
            std::function<void(TImgBtn*)> handler = handlerFor_ ? handlerFor_(c.onClick) : nullptr;
            if (button == nullptr || !handler)
                throw platform::Exception(
                    QStringLiteral("Invalid layout: \"%1\" cannot run \"%2\"").arg(c.name, c.onClick));
            // The window is the context object, so the connection ends when either the window or
            // the button is destroyed. The lambda owns the handler and passes the button as its
            // sender.
            QObject::connect(button, &TImgBtn::clicked, &w_,
                             [handler = std::move(handler), button] { handler(button); });
        }
        return control;
    }

    // Serves both images and labels, which are the same widget and differ in the members they may
    // be bound to.
    QWidget* CreateLabel(const LayoutControl& c) {
        auto* label = new QLabel(&w_);
        label->setGeometry(c.bounds);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setAutoFillBackground(false);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(c.alignment | Qt::AlignVCenter);
        // Keeps left and right as written; under a right-to-left direction Qt would mirror the
        // alignment.
        label->setLayoutDirection(Qt::LeftToRight);
        if (c.font) {
            label->setFont(ControlFont(*c.font, w_.font()));
            if (c.font->color) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, *c.font->color);
                label->setPalette(palette);
            }
        }
        // The caption must come before the picture: a QLabel holds one or the other, and setting
        // the text afterwards would clear the pixmap.
        label->setText(c.caption);
        const auto picture = c.pictures.find(QStringLiteral("Picture"));
        if (picture != c.pictures.end()) {
            const TPicture p = LoadPicture(picture->second, c.name);
            label->setPixmap(QPixmap::fromImage(p.Image()));
            // Replaces the width and height of the layout but keeps left and top. Without a
            // picture, autoSize has no effect on a label.
            if (c.autoSize)
                label->resize(p.Image().size());
        }
        if (c.kind == QLatin1String("image")) {
            Bind(c, "background", c_.background, label);
        } else {
            Bind(c, "downloadStatus", c_.downloadStatus, label);
            Bind(c, "lblStatus", c_.lblStatus, label);
            Bind(c, "speedStatus", c_.speedStatus, label);
        }
        // Gives a clearer message than the check for missing controls would, as a label with this
        // name is left unbound above.
        if (c.name == QLatin1String("background") && c.kind != QLatin1String("image"))
            WrongKind(c);
        return label;
    }

    // A panel is a bare widget with no text of its own on show, so its caption serves as the
    // accessible name.
    QWidget* CreatePanel(const LayoutControl& c) {
        auto* panel = new QWidget(&w_);
        panel->setGeometry(c.bounds);
        panel->setAccessibleName(c.caption);
        Bind(c, "Panel1", c_.Panel1, panel);
        return panel;
    }

    QWidget* CreateBar(const LayoutControl& c) {
        auto* bar = new TGlowProgressBar(&w_);
        bar->setGeometry(c.bounds);
        bar->SetProgressDirection(static_cast<TProgressDirection>(c.direction));
        // The leftover case is Peak, since Control lets only four names through for a bar.
        for (const auto& [property, resource] : c.pictures) {
            const QImage image = LoadPicture(resource, c.name).Image();
            if (property == QLatin1String("Background"))
                bar->SetBackground(image);
            else if (property == QLatin1String("Bar"))
                bar->SetBar(image);
            else if (property == QLatin1String("Decoration"))
                bar->SetDecoration(image);
            else
                bar->SetPeak(image);
        }
        bar->SetPeakX(c.peakOffsetX);
        bar->SetPeakY(c.peakOffsetY);
        bar->SetDecorX(c.decorationOffsetX);
        bar->SetDecorY(c.decorationOffsetY);
        // The limits go in before the position, so the position is set against the final range.
        if (c.min)
            bar->SetMin(*c.min);
        if (c.max)
            bar->SetMax(*c.max);
        if (c.position)
            bar->SetPosition(*c.position);
        Bind(c, "file_progress", c_.file_progress, bar);
        Bind(c, "total_progress", c_.total_progress, bar);
        return bar;
    }

    // The width and height from the layout are only a start, as auto-sizing is turned on below.
    // The order of the calls matters: signal, frame settings, pictures, then the disabled state.
    QWidget* CreateButton(const LayoutControl& c) {
        auto* button = new TImgBtn(&w_);
        // Connected before the pictures are given: giving them cuts them.
        QObject::connect(
            button, &TImgBtn::FrameSizeMismatch, button,
            [](const QString& text, const QString& caption) { platform::MessageBox(text, caption); });
        button->setGeometry(c.bounds);
        button->setAccessibleName(c.caption);
        // Every button of the window takes the size of the picture it shows.
        button->SetAutoSize(true);
        // Set ahead of the pictures, so the count is in place by the time they are cut into
        // frames.
        button->SetFramesCount(c.framesCount);
        button->SetInterval(c.interval);
        for (const auto& [property, resource] : c.pictures) {
            const TPicture picture = LoadPicture(resource, c.name);
            if (property == QLatin1String("Picture"))
                button->SetPicture(picture);
            else if (property == QLatin1String("OverPict"))
                button->SetOverPict(&picture);
            else if (property == QLatin1String("DownPict"))
                button->SetDownPict(&picture);
            else if (property == QLatin1String("UpPict"))
                button->SetUpPict(&picture);
            else
                button->SetDisPict(&picture);
        }
        // Comes last, when the pictures for each state have been handed over.
        if (!c.enabled)
            button->SetEnabled(false);
        Bind(c, "CloseBtn", c_.CloseBtn, button);
        Bind(c, "MinBtn", c_.MinBtn, button);
        Bind(c, "WebsiteBtn", c_.WebsiteBtn, button);
        Bind(c, "ForumBtn", c_.ForumBtn, button);
        Bind(c, "FbBtn", c_.FbBtn, button);
        Bind(c, "CpBtn", c_.CpBtn, button);
        Bind(c, "engBtn", c_.engBtn, button);
        Bind(c, "secondlangBtn", c_.secondlangBtn, button);
        Bind(c, "StartBtn", c_.StartBtn, button);
        Bind(c, "FullCheckBtn", c_.FullCheckBtn, button);
        Bind(c, "LbBtn", c_.LbBtn, button);
        return button;
    }

    QWidget& w_;
    // Asked only during Build; the handlers it returns are moved into the connections, which do
    // not refer back to it.
    const ClickHandlerLookup& handlerFor_;
    // Filled by Create and Bind during Build, then moved to the caller. The pointers do not own
    // the widgets; the window does, as their parent.
    MainWndControls c_;
};

} // namespace

// The window should have no controls from an earlier call, since new ones are added beside its
// existing children. The lookup is needed only until this returns.
MainWndControls BuildControls(const Layout& layout, QWidget& window, const ClickHandlerLookup& handlerFor) {
    return ControlsBuilder(window, handlerFor).Build(layout);
}
