// Draws every picture of the shipped skin: the window's skin, the state pictures of every button, the
// Start button's 60-frame strip, the progress bar pictures and the second-language variants. The build
// runs it, packs the pack pictures with vendaria-pack and puts the rest into the launcher's bundle.
//
// usage: vendaria-skinart OUTDIR [LATIN_FONT] [ARABIC_FONT]
#include "tools/skinart/Art.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("vendaria-skinart " VENDARIA_VERSION);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: vendaria-skinart OUTDIR [LATIN_FONT] [ARABIC_FONT]\n"
                    "Writes the skin's pictures as NAME.png into OUTDIR.\n");
        return 0;
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: vendaria-skinart OUTDIR [LATIN_FONT] [ARABIC_FONT]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ArtFonts fonts;
    for (int i = 2; i < argc; ++i) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[i]));
        if (id < 0) {
            std::fprintf(stderr, "vendaria-skinart: cannot load font %s\n", argv[i]);
            return 1;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        (i == 2 ? fonts.latin : fonts.arabic) = families.value(0);
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "vendaria-skinart: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const auto& [name, image] : DrawSkinArt(fonts)) {
        const QString path = out + u'/' + name + QStringLiteral(".png");
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "vendaria-skinart: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
