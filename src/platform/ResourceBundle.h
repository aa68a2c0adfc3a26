#pragma once

#include "platform/Resources.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform {

struct ResourceEntry {
    std::uint16_t type = 0;
    ResourceId id;
    QByteArray data;
};

struct BundleSplit;

// The resources appended to an executable: entries in a body, then a fixed footer with the sizes, a
// SHA-256 of the body and a magic at the very end of the file (docs/resource-bundle.md). Anything that
// does not check out reads as no bundle at all.
class ResourceBundle {
public:
    static constexpr qsizetype kFooterSize = 56;
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kMaxDataSize = 0xFFFFFFFFu;

    // Separates a whole file into its base bytes and its bundle.
    static BundleSplit SplitFile(const QByteArray& file);
    // Reads only the bundle at the end of a file; nullopt when the file cannot be read or has no valid
    // bundle.
    static std::optional<ResourceBundle> ReadFromFile(const QString& path);
    // Parses a serialised bundle (body and footer, nothing else); nullopt when it is damaged.
    static std::optional<ResourceBundle> Parse(QByteArrayView bytes);

    const QByteArray* Find(std::uint16_t type, const ResourceId& id) const;
    const QByteArray* Find(ResourceType type, const ResourceId& id) const {
        return Find(static_cast<std::uint16_t>(type), id);
    }
    // Adds or replaces. Throws std::invalid_argument for an empty or all-digit name, a name longer than
    // 65535 UTF-8 bytes or data of 4 GiB or more.
    void Put(std::uint16_t type, const ResourceId& id, QByteArray data);
    bool Remove(std::uint16_t type, const ResourceId& id);
    // Removes every entry of one type (e.g. the whole string table).
    void RemoveType(std::uint16_t type);

    // Ordered by type, numbers before names, then by number or name.
    const std::vector<ResourceEntry>& Entries() const { return entries_; }
    bool IsEmpty() const { return entries_.empty(); }

    // Body and footer, ready to be appended to the base bytes.
    QByteArray Serialize() const;

    // Names are matched without regard to letter case; they are kept in upper case.
    static ResourceId Normalized(const ResourceId& id);

private:
    std::vector<ResourceEntry> entries_;
};

struct BundleSplit {
    enum class State { Absent, Valid, Damaged };
    State state = State::Absent;
    QByteArray base; // the executable without its bundle (the whole file unless the bundle is valid)
    ResourceBundle bundle;
};

} // namespace platform
