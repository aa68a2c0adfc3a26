/*
 * Builds test pictures and packs in memory. The colour overload fills an image and hands it to the
 * encoding one; HandPack lays out image bytes and records, then masks them.
 */
#include "tests/skin/test_images.h"

#include <QBuffer>
#include <QCryptographicHash>

QByteArray PngFile(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray PngFile(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return PngFile(image);
}

QByteArray HandPack(const QByteArray& imageData, const std::vector<HandRecord>& records) {
    QByteArray payload = imageData;
    // Low byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            payload.append(char((v >> (8 * i)) & 0xFF));
    };
    for (const HandRecord& r : records) {
        le32(static_cast<std::uint32_t>(r.id));
        le32(r.aux);
        le32(r.offset);
    }
    // Hashed before masking, so the digest covers the plain bytes; its 20 bytes then repeat as the
    // XOR key and follow unmasked at the end.
    const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ digest[i % 20]);
    return payload + digest;
}
