/*
 * Installs the bundled fonts by walking the string table one language block at a time, splitting
 * each block's first entry at the bar and loading the resource it names. A font that cannot be
 * loaded ends the process.
 */
#include "window/MainWndFonts.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QFontDatabase>

namespace {

// ExitProcess is what keeps the noreturn promise: QCoreApplication::quit only asks the event loop
// to end and then returns.
[[noreturn]] void FontFailure(const char* step) {
    platform::MessageBox(QStringLiteral("Failure"), QString::fromLatin1(step), platform::MbIcon::Error);
    QCoreApplication::quit();
    platform::ExitProcess(1);
}

} // namespace

QString FontResourceName(const QString& fontSpec) {
    // For "FONT1|Some Face" the bar is at 5, giving "FONT1" here and "Some Face" in FontFaceName.
    const qsizetype bar = fontSpec.indexOf(u'|');
    return bar < 0 ? QString() : fontSpec.left(bar);
}

QString FontFaceName(const QString& fontSpec) {
    const qsizetype bar = fontSpec.indexOf(u'|');
    return bar < 0 ? QString() : fontSpec.mid(bar + 1);
}

void LoadFontResource(const QString& name) {
    // The bundle finds and loads in one step: a resource it cannot read is one it cannot find.
    const auto bytes = name.isEmpty() ? std::nullopt
                                      : platform::LoadResource(platform::ResourceType::RcData,
                                                               platform::ResourceId::Name(name));
    // An entry without a bar gives an empty name and fails here too.
    if (!bytes)
        FontFailure("FindResource");
    if (QFontDatabase::addApplicationFontFromData(*bytes) < 0)
        FontFailure("AddFontMemResourceEx");
}

void LoadEmbeddedFonts() {
    // The highest index tried is 65500, which still fits the 16-bit cast.
    for (int n = 0; n <= 0xFFFF; n += 100) {
        const QString fontSpec = platform::LoadString(static_cast<std::uint16_t>(n));
        if (fontSpec.isEmpty())
            break;
        LoadFontResource(FontResourceName(fontSpec));
    }
}
