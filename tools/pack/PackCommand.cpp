/*
 * Writes image packs from PNG files and lists the directory of an existing pack. RunPackTool sorts
 * the words of the command line, lets PackParser parse them and goes on to List or Write; the
 * layout of a pack is left to the skin functions. Write checks the whole command line first, then
 * reads the images, and opens the output last. Text goes to the streams the caller passes in, and
 * the exit status comes back as the return value.
 */
#include "tools/pack/PackCommand.h"

#include "skin/PackFormat.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <cstdint>
#include <map>
#include <optional>

namespace {

// Every option of the tool, declared here only.
struct PackParser {
    // Must stay the first member: members are initialised in the order of declaration, and the
    // initialisers of help and version call it.
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption aux{QStringLiteral("aux"), QStringLiteral("The auxiliary word of image ID."),
                           QStringLiteral("ID=N")};

    PackParser() {
        parser.setApplicationDescription(QStringLiteral(
            "Writes an image pack from PNG files (the first one at offset 0), or with \"list\"\n"
            "prints the directory of a pack in stored order: ID AUX OFFSET WIDTHxHEIGHT.\n"
            "ID is a signed 32-bit number; N an unsigned 32-bit number (decimal or 0x hex).\n"
            "Exit codes: 0 done, 1 failure, 2 usage error."));
        parser.addOption(aux);
        parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The pack to write."),
                                     QStringLiteral("OUT | list PACK"));
        parser.addPositionalArgument(QStringLiteral("ID=FILE.png"), QStringLiteral("An image of the pack."),
                                     QStringLiteral("[ID=FILE.png]..."));
    }
};

// Builds a parser of its own, so that Usage can show the help from places that have none at hand,
// such as Write.
QString HelpText() {
    return PackParser().parser.helpText();
}

int Usage(std::FILE* err, const QString& problem) {
    std::fprintf(err, "vendaria-pack: %s\n%s", problem.toLocal8Bit().constData(),
                 HelpText().toLocal8Bit().constData());
    return 2;
}

int Fail(std::FILE* err, const QString& problem) {
    std::fprintf(err, "vendaria-pack: %s\n", problem.toLocal8Bit().constData());
    return 1;
}

// Parses in 64 bits and then checks the range, so 2147483648 is refused rather than wrapped to a
// negative number. Unlike ParseAux, it takes no 0x prefix.
std::optional<std::int32_t> ParseId(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::uint32_t> ParseAux(const QString& text) {
    bool ok = false;
    const qulonglong value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                 ? text.mid(2).toULongLong(&ok, 16)
                                 : text.toULongLong(&ok, 10);
    if (!ok || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The image's size, or an empty size when the bytes are no decodable PNG.
QSize PngSize(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image;
    // Decodes the image itself, not just its header; a failure gives the empty size that the
    // callers test for.
    if (!reader.read(&image))
        return {};
    return image.size();
}

int List(const QString& path, std::FILE* out, std::FILE* err) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(err, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QByteArray payload;
    std::vector<TEntry> directory;
    const skin::PackError error = skin::ParsePack(file.readAll(), payload, directory);
    if (error != skin::PackError::None)
        return Fail(err, QStringLiteral("%1: %2").arg(path, QString::fromLatin1(skin::PackErrorText(error))));
    const qsizetype end = skin::ImageDataEnd(payload, directory);
    for (auto entry = directory.rbegin(); entry != directory.rend(); ++entry) {
        // The slice runs to the end of the image data, not to the start of the next image. That is
        // enough, because a PNG marks its own end, and it spares working out the length of a
        // single image.
        const QSize size = PngSize(payload.mid(entry->Offset, end - entry->Offset));
        const QString shown = size.isEmpty() ? QStringLiteral("not-a-png")
                                             : QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        std::fprintf(out, "%d %u %u %s\n", entry->Id, entry->Aux, entry->Offset,
                     shown.toLatin1().constData());
    }
    return 0;
}

int Write(const QString& outPath, const QStringList& pairs, const QStringList& auxPairs, std::FILE* err) {
    std::vector<skin::PackImage> images;
    // files[i] is the path for images[i]: the two lists grow together and must stay in step.
    std::vector<QString> files;
    std::map<std::int32_t, std::uint32_t> aux;
    const QStringList all = pairs + auxPairs;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString& pair = all[i];
        // The images come first in the joined list: with two images and one --aux, index 2 is the
        // auxiliary pair.
        const bool isAux = i >= pairs.size();
        // Splits at the first '=', so a file name may contain more of them: "5=a=b.png" is image 5
        // from a=b.png. An empty identifier or value is refused.
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals + 1 == pair.size())
            return Usage(err, QStringLiteral("expected ID=%1, got %2").arg(isAux ? "N" : "FILE.png", pair));
        const std::optional<std::int32_t> id = ParseId(pair.left(equals));
        if (!id)
            return Usage(err, QStringLiteral("not a signed 32-bit identifier: %1").arg(pair.left(equals)));
        const QString value = pair.mid(equals + 1);
        if (isAux) {
            const std::optional<std::uint32_t> word = ParseAux(value);
            if (!word)
                return Usage(err, QStringLiteral("not an unsigned 32-bit number: %1").arg(value));
            // A repeated --aux for the same identifier keeps the last word given.
            aux[*id] = *word;
            continue;
        }
        images.push_back({*id, 0, {}});
        files.push_back(value);
    }
    if (images.empty())
        return Usage(err, QStringLiteral("a pack needs at least one image"));
    // Runs only once the pairs are read, so an --aux may stand before its image on the command
    // line. The inner loop does not stop at the first match: images that share an identifier get
    // the same word.
    for (const auto& [id, word] : aux) {
        bool found = false;
        for (skin::PackImage& image : images) {
            if (image.id == id) {
                image.aux = word;
                found = true;
            }
        }
        if (!found)
            return Usage(err, QStringLiteral("--aux names %1, which has no image").arg(id));
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        QFile file(files[i]);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(err, QStringLiteral("cannot read %1: %2").arg(files[i], file.errorString()));
        images[i].png = file.readAll();
        if (PngSize(images[i].png).isEmpty())
            return Fail(err, QStringLiteral("%1 is not a PNG image").arg(files[i]));
    }

    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure
    // before that leaves an existing pack as it was.
    QSaveFile out(outPath);
    const QByteArray pack = skin::BuildPack(images);
    if (!out.open(QIODevice::WriteOnly) || out.write(pack) != pack.size() || !out.commit())
        return Fail(err, QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString()));
    return 0;
}

} // namespace

int RunPackTool(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    // "-1=skin.png" is an image, not an option: such arguments go after "--", in their order.
    QStringList options{QStringLiteral("vendaria-pack")};
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool negativeId = argument.size() > 1 && argument[0] == u'-' && argument[1].isDigit();
        if (argument.startsWith(u'-') && !negativeId) {
            options << argument;
            // The word after --aux is its value and must move along with it: in "--aux -1=7" the
            // second word would otherwise land among the images. An --aux in last place goes on
            // alone, and the parser reports the missing value.
            if (argument == QLatin1String("--aux") && i + 1 < arguments.size())
                options << arguments[++i];
        } else {
            positional << argument;
        }
    }
    PackParser p;
    if (!p.parser.parse(options + QStringList{QStringLiteral("--")} + positional))
        return Usage(err, p.parser.errorText());
    if (p.parser.isSet(p.help)) {
        std::fputs(p.parser.helpText().toLocal8Bit().constData(), out);
        return 0;
    }
    if (p.parser.isSet(p.version)) {
        std::fputs("vendaria-pack " VENDARIA_VERSION "\n", out);
        return 0;
    }
    positional = p.parser.positionalArguments();
    if (positional.isEmpty())
        return Usage(err, QStringLiteral("missing arguments"));
    // Only the first word can select the listing; a pack to be written under that name in the
    // current folder has to be given as ./list.
    if (positional.first() == QLatin1String("list")) {
        if (positional.size() != 2 || p.parser.isSet(p.aux))
            return Usage(err, QStringLiteral("list takes one pack file"));
        return List(positional[1], out, err);
    }
    return Write(positional.first(), positional.mid(1), p.parser.values(p.aux), err);
}
