#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace platform {

// Resource types, numbered as the system numbers them.
enum class ResourceType : std::uint16_t { String = 6, RcData = 10 };

// A resource is named by a 16-bit number or by a text.
struct ResourceId {
    bool isNumber = true;
    std::uint16_t number = 0;
    QString name;

    static ResourceId Number(std::uint16_t n) { return {true, n, {}}; }
    static ResourceId Name(const QString& s) { return {false, 0, s}; }
    // All decimal digits (and at most 65535) give a number, anything else a name.
    static ResourceId Parse(const QString& text);
    friend bool operator==(const ResourceId&, const ResourceId&) = default;
};

// A resource of the running executable's bundle (or of the file set below). A missing, damaged or
// truncated bundle reads as "not found": std::nullopt.
std::optional<QByteArray> LoadResource(ResourceType type, const ResourceId& id);

// The names (not the numbers) under which resources of this type are stored, in upper case.
QStringList ResourceNames(ResourceType type);

// String-table entry id; empty when missing.
QString LoadString(std::uint16_t id);

// Reads resources from this file instead of the running executable (tools and tests). An empty path
// goes back to the executable. Clears the cache.
void SetResourceFile(const QString& path);

} // namespace platform
