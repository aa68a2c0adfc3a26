/*
 * Answers resource lookups from one bundle that is read on first use and then kept. Every access
 * to the cache and the file name happens under cacheMutex, and results are handed out as copies,
 * so SetResourceFile may drop the bundle at any time.
 */
#include "platform/Resources.h"

#include "platform/ResourceBundle.h"

#include <mutex>

namespace platform {
namespace {

std::mutex cacheMutex;
QString resourceFile; // empty: the running executable
// Apart from cache, so that a failed read is remembered too and not tried again until
// SetResourceFile.
bool cacheLoaded = false;
std::optional<ResourceBundle> cache;

// Under cacheMutex. The bundle is read once; a missing or damaged one stays "nothing found".
const ResourceBundle* Bundle() {
    if (!cacheLoaded) {
        cache = ResourceBundle::ReadFromFile(resourceFile.isEmpty() ? QStringLiteral("/proc/self/exe")
                                                                    : resourceFile);
        cacheLoaded = true;
    }
    return cache ? &*cache : nullptr;
}

} // namespace

ResourceId ResourceId::Parse(const QString& text) {
    // Five digits are enough for 65535. "65535" gives a number, "65536" a name, and "007" the
    // number 7.
    bool digits = !text.isEmpty() && text.size() <= 5;
    for (QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    if (digits) {
        const uint value = text.toUInt();
        if (value <= 0xFFFF)
            return Number(static_cast<std::uint16_t>(value));
    }
    return Name(text);
}

std::optional<QByteArray> LoadResource(ResourceType type, const ResourceId& id) {
    std::lock_guard lock(cacheMutex);
    const ResourceBundle* bundle = Bundle();
    if (!bundle)
        return std::nullopt;
    const QByteArray* data = bundle->Find(type, id);
    if (!data)
        return std::nullopt;
    return *data;
}

QStringList ResourceNames(ResourceType type) {
    std::lock_guard lock(cacheMutex);
    QStringList names;
    if (const ResourceBundle* bundle = Bundle()) {
        for (const ResourceEntry& entry : bundle->Entries()) {
            if (entry.type == static_cast<std::uint16_t>(type) && !entry.id.isNumber)
                names.append(entry.id.name);
        }
    }
    return names;
}

// Takes no lock itself: LoadResource does, and a std::mutex must not be locked twice by one
// thread.
QString LoadString(std::uint16_t id) {
    const auto bytes = LoadResource(ResourceType::String, ResourceId::Number(id));
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

void SetResourceFile(const QString& path) {
    std::lock_guard lock(cacheMutex);
    resourceFile = path;
    cacheLoaded = false;
    cache.reset();
}

} // namespace platform
