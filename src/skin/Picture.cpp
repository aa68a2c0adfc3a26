/*
 * Decodes file bytes into a picture, taking the PNG mark from the detected format, and tells
 * colour images from palette and grey ones by their pixel format.
 */
#include "skin/Picture.h"

#include <QBuffer>
#include <QImageReader>

bool TPicture::LoadFromData(const QByteArray& data) {
    // QBuffer needs a non-const array; this copy merely shares the bytes.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const bool png = reader.format() == "png";
    QImage image;
    // A failed decode also drops the picture held before.
    if (!reader.read(&image)) {
        Clear();
        return false;
    }
    *this = TPicture(image, png);
    return true;
}

bool TPicture::IsTrueColour() const {
    if (image_.isNull())
        return false;
    switch (image_.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return false;
    default:
        return true;
    }
}
