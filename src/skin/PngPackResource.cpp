// Kept apart from the rest of the pack so that programs which only read pack bytes need no resource bundle.
#include "skin/PngPack.h"

#include "platform/Process.h"

TPngPack::TPngPack(const std::optional<platform::ResourceId>& name) {
    Load(name);
}

void TPngPack::Load(const std::optional<platform::ResourceId>& name) {
    if (!name)
        return;
    stream_->clear();
    directory_.clear();
    const std::optional<QByteArray> resource = platform::LoadResource(platform::ResourceType::RcData, *name);
    if (!resource)
        platform::ExitProcess(1);
    LoadBytes(*resource);
}
