/*
 * Keeps an unscrambled pack in memory and decodes one image per request, finding it by a linear
 * search of the directory. LoadBytes must have succeeded first; with an empty directory every id
 * is reported as absent.
 */
#include "skin/PngPack.h"

#include "platform/Exception.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

skin::PackError TPngPack::LoadBytes(const QByteArray& resource) {
    stream_->clear();
    directory_.clear();
    return skin::ParsePack(resource, *stream_, directory_);
}

void TPngPack::GetImage(std::int32_t id, QImage& image) const {
    for (const TEntry& entry : directory_) {
        // If an id occurs twice, the record stored last wins, as the directory is in reverse
        // order.
        if (entry.Id != id)
            continue;
        // The decoder sees the image data only, never the directory after it.
        const qsizetype end = skin::ImageDataEnd(*stream_, directory_);
        // Wraps the payload without copying, so the stream must stay unchanged until the read
        // ends.
        QByteArray data = QByteArray::fromRawData(stream_->constData() + entry.Offset, end - entry.Offset);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAutoTransform(false);
        QImage decoded;
        if (!reader.read(&decoded))
            throw platform::Exception(reader.errorString());
        image = std::move(decoded);
        return;
    }
    throw platform::Exception(QStringLiteral("No such image!"));
}
