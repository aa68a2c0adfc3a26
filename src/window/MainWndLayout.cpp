#include "window/MainWndLayout.h"

#include "platform/Exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

#include <limits>

namespace {

[[noreturn]] void Fail(const QString& what) {
    throw platform::Exception(QStringLiteral("Invalid layout: ") + what);
}

const QSet<QString>& Kinds() {
    static const QSet<QString> kinds{QStringLiteral("image"), QStringLiteral("label"),
                                     QStringLiteral("panel"), QStringLiteral("progressBar"),
                                     QStringLiteral("imageButton")};
    return kinds;
}

const QSet<QString>& PictureProperties(const QString& kind) {
    static const QSet<QString> none;
    static const QSet<QString> image{QStringLiteral("Picture")};
    static const QSet<QString> bar{QStringLiteral("Background"), QStringLiteral("Bar"),
                                   QStringLiteral("Decoration"), QStringLiteral("Peak")};
    static const QSet<QString> button{QStringLiteral("Picture"), QStringLiteral("OverPict"),
                                      QStringLiteral("DownPict"), QStringLiteral("UpPict"),
                                      QStringLiteral("DisPict")};
    if (kind == QLatin1String("image"))
        return image;
    if (kind == QLatin1String("progressBar"))
        return bar;
    if (kind == QLatin1String("imageButton"))
        return button;
    return none;
}

std::int64_t Integer(const QJsonObject& o, const char* key, const QString& where, std::int64_t low,
                     std::int64_t high, std::int64_t fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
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

QString Text(const QJsonObject& o, const char* key, const QString& where) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return {};
    if (!v.isString())
        Fail(QStringLiteral("%1: \"%2\" must be a text").arg(where, QLatin1String(key)));
    return v.toString();
}

QColor Colour(const QString& text, const QString& where) {
    static const QRegularExpression form(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!form.match(text).hasMatch())
        Fail(QStringLiteral("%1: colour \"%2\" must read #rrggbb").arg(where, text));
    return QColor::fromString(text);
}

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
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (!PictureProperties(c.kind).contains(it.key()))
                Fail(QStringLiteral("%1: a %2 has no picture \"%3\"").arg(where, c.kind, it.key()));
            if (!it.value().isString() || it.value().toString().isEmpty())
                Fail(QStringLiteral("%1: picture \"%2\" must name a resource").arg(where, it.key()));
            c.pictures[it.key()] = it.value().toString();
        }
    }
    constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max() / 2;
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
    c.direction = int(Integer(o, "direction", where, 0, 3, 0));
    c.framesCount = unsigned(Integer(o, "framesCount", where, 0, 100000, 1));
    c.interval = unsigned(Integer(o, "interval", where, 1, 3600000, 1000));
    c.onClick = Text(o, "onClick", where);
    return c;
}

} // namespace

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
    layout.centre = position == QLatin1String("screenCenter");
    layout.visible = Flag(w, "visible", where, true);
    layout.onCreate = Text(w, "onCreate", where);
    const QJsonValue controls = root.value(QLatin1String("controls"));
    if (!controls.isArray())
        Fail(QStringLiteral("\"controls\" must be a list"));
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
