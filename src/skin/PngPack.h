#pragma once

#include "platform/Resources.h"
#include "skin/PackFormat.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QImage;

// The scrambled, SHA-1 protected image pack embedded as a resource. The launcher ends with exit status 1
// and no message when its pack cannot be loaded or fails its integrity test.
class TPngPack {
public:
    // No name: returns None at once and changes nothing. Otherwise starts afresh from the resource; on
    // failure the pack is left empty.
    [[nodiscard]] skin::PackError Load(const std::optional<platform::ResourceId>& name);
    // The same over a resource's bytes.
    [[nodiscard]] skin::PackError LoadBytes(const QByteArray& resource);

    // Decodes the image stored under id into image. Throws platform::Exception "No such image!" when the
    // id is absent, or with the decoder's error when the data is no PNG; image is then left as it was.
    void GetImage(std::int32_t id, QImage& image) const;

    // In reading order: the last stored record first.
    const std::vector<TEntry>& Directory() const { return directory_; }
    const QByteArray& Payload() const { return *stream_; }

private:
    std::unique_ptr<QByteArray> stream_ = std::make_unique<QByteArray>();
    std::vector<TEntry> directory_;
};
