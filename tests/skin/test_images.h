#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <vector>

// A w x h PNG file of one colour (alpha kept).
QByteArray PngFile(int w, int h, QColor colour);
QByteArray PngFile(const QImage& image);

struct HandRecord {
    std::int32_t id;
    std::uint32_t aux;
    std::uint32_t offset;
};

// A pack laid out byte by byte, digested with Qt's own SHA-1: independent of the pack writer.
QByteArray HandPack(const QByteArray& imageData, const std::vector<HandRecord>& records);
