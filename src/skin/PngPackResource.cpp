// Kept apart from the rest of the pack so that programs which only read pack bytes need no resource bundle.
#include "skin/PngPack.h"

skin::PackError TPngPack::Load(const std::optional<platform::ResourceId>& name) {
    if (!name)
        return skin::PackError::None;
    stream_->clear();
    directory_.clear();
    const std::optional<QByteArray> resource = platform::LoadResource(platform::ResourceType::RcData, *name);
    if (!resource)
        return skin::PackError::NoResource;
    return LoadBytes(*resource);
}
