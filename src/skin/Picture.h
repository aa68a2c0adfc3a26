#pragma once

#include <QImage>

// A picture object of a control: empty, a PNG image, or an image of another format.
class TPicture {
public:
    TPicture() = default;
    static TPicture Png(const QImage& image) { return TPicture(image, true); }
    static TPicture Other(const QImage& image) { return TPicture(image, false); }

    // Decodes image file bytes; whether it is a PNG follows from the data. Undecodable data gives an
    // empty picture and false.
    bool LoadFromData(const QByteArray& data);

    void Assign(const TPicture* other) { *this = other ? *other : TPicture(); }
    void AssignPng(const QImage& image) { *this = Png(image); }
    void Clear() { *this = TPicture(); }

    bool IsEmpty() const { return image_.isNull(); }
    bool IsPng() const { return png_ && !image_.isNull(); }
    // RGB or RGBA samples: neither palette nor grey.
    bool IsTrueColour() const;
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    const QImage& Image() const { return image_; }

private:
    TPicture(const QImage& image, bool png) : image_(image), png_(png) {}

    QImage image_;
    bool png_ = false;
};
