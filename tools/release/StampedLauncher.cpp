/*
 * Tells a stamped launcher by the settings record among its resources; without a readable bundle,
 * it is none.
 */
#include "tools/release/StampedLauncher.h"

#include "platform/ResourceBundle.h"

bool IsStampedLauncher(const QString& path) {
    const auto bundle = platform::ResourceBundle::ReadFromFile(path);
    return bundle &&
           bundle->Find(platform::ResourceType::RcData, platform::ResourceId::Number(kSettingsResource));
}
