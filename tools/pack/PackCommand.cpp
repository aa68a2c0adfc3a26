#include "tools/pack/PackCommand.h"

#include "skin/PackFormat.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <cstdint>
#include <map>
#include <optional>

namespace {

const char kUsage[] = "Usage: vendaria-pack OUT [ID=FILE.png]... [--aux ID=N]...\n"
                      "       vendaria-pack list PACK\n"
                      "Writes an image pack from PNG files (the first one at offset 0), or prints the\n"
                      "directory of a pack in stored order: ID AUX OFFSET WIDTHxHEIGHT.\n"
                      "ID is a signed 32-bit number; N an unsigned 32-bit number (decimal or 0x hex).\n";

int Usage(std::FILE* err, const QString& problem) {
    std::fprintf(err, "vendaria-pack: %s\n%s", problem.toLocal8Bit().constData(), kUsage);
    return 2;
}

int Fail(std::FILE* err, const QString& problem) {
    std::fprintf(err, "vendaria-pack: %s\n", problem.toLocal8Bit().constData());
    return 1;
}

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
        const QSize size = PngSize(payload.mid(entry->Offset, end - entry->Offset));
        const QString shown = size.isEmpty() ? QStringLiteral("not-a-png")
                                             : QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        std::fprintf(out, "%d %u %u %s\n", entry->Id, entry->Aux, entry->Offset,
                     shown.toLatin1().constData());
    }
    return 0;
}

int Write(const QStringList& arguments, std::FILE* err) {
    const QString outPath = arguments.first();
    std::vector<skin::PackImage> images;
    std::vector<QString> files;
    std::map<std::int32_t, std::uint32_t> aux;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool isAux = argument == QLatin1String("--aux");
        if (isAux && i + 1 >= arguments.size())
            return Usage(err, QStringLiteral("--aux needs ID=N"));
        const QString pair = isAux ? arguments[++i] : argument;
        if (!isAux && pair.startsWith(QLatin1String("--")))
            return Usage(err, QStringLiteral("unknown option %1").arg(pair));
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
            aux[*id] = *word;
            continue;
        }
        images.push_back({*id, 0, {}});
        files.push_back(value);
    }
    if (images.empty())
        return Usage(err, QStringLiteral("a pack needs at least one image"));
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

    QSaveFile out(outPath);
    const QByteArray pack = skin::BuildPack(images);
    if (!out.open(QIODevice::WriteOnly) || out.write(pack) != pack.size() || !out.commit())
        return Fail(err, QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString()));
    return 0;
}

} // namespace

int RunPackTool(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, out);
        return 0;
    }
    if (arguments.isEmpty())
        return Usage(err, QStringLiteral("missing arguments"));
    if (arguments.first() == QLatin1String("list")) {
        if (arguments.size() != 2)
            return Usage(err, QStringLiteral("list takes one pack file"));
        return List(arguments[1], out, err);
    }
    if (arguments.first().startsWith(QLatin1String("-")))
        return Usage(err, QStringLiteral("unknown option %1").arg(arguments.first()));
    return Write(arguments, err);
}
