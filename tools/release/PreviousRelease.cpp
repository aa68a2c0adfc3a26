/*
 * Loads an existing files.xml into a PreviousRelease, the record a new release is compared with.
 * ReadPreviousRelease parses the document, takes the root's release time and an optional leading
 * self entry, then passes the remaining elements through ReadEntry into a hash by path. A missing
 * file returns early with exists still false; what cannot be opened, parsed or read as an entry
 * goes through Fail, which throws.
 */
#include "tools/release/PreviousRelease.h"

#include "formats/PackReferences.h"
#include "platform/Exception.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <cstring>
#include <pugixml.hpp>
#include <stdexcept>

// Not ParseManifest: extending and verifying a release needs every entry as written (paths the launcher
// leaves out, case twins, the last of equal paths) and the name of the entry that cannot be read.
namespace {

[[noreturn]] void Fail(const QString& manifestPath, const QString& why) {
    throw std::runtime_error(
        QStringLiteral("cannot extend the release in %1: %2").arg(manifestPath, why).toStdString());
}

File ReadEntry(const pugi::xml_node& node, const QString& manifestPath) {
    File entry;
    entry.critical = std::strcmp(node.name(), "critical") == 0;
    entry.once = !node.attribute("once").empty();
    entry.executable = !node.attribute("executable").empty();
    entry.path = QString::fromUtf8(node.attribute("path").value());
    entry.size = node.attribute("size").as_llong(0);
    // The launcher's strict digest readers: exactly 32 and 64 hexadecimal digits.
    try {
        // An absent attribute reads as empty text, so an entry without a hash fails here, while
        // sha256 below may be left out.
        SetHash(entry, QString::fromUtf8(node.attribute("hash").value()));
    } catch (const platform::Exception&) {
        Fail(manifestPath, QStringLiteral("the entry \"%1\" has no valid hash").arg(entry.path));
    }
    if (const pugi::xml_attribute sha256 = node.attribute("sha256")) {
        try {
            SetSha256(entry, QString::fromUtf8(sha256.value()));
        } catch (const platform::Exception&) {
            Fail(manifestPath, QStringLiteral("the entry \"%1\" has no valid sha256").arg(entry.path));
        }
    }
    if (const pugi::xml_attribute stamp = node.attribute("timestamp")) {
        bool ok = false;
        // The text is the bit pattern of a double in hexadecimal, not a count: "3ff0000000000000"
        // stands for 1.0.
        entry.timestamp = QByteArray(stamp.value()).toULongLong(&ok, 16);
        if (!ok) {
            Fail(manifestPath, QStringLiteral("the entry \"%1\" has no valid timestamp").arg(entry.path));
        }
    }
    ReadPackReferences(node, entry);
    return entry;
}

} // namespace

PreviousRelease ReadPreviousRelease(const QString& manifestPath) {
    PreviousRelease release;
    QFile file(manifestPath);
    if (!file.exists()) {
        return release;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(manifestPath, file.errorString());
    }
    const QByteArray bytes = file.readAll();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(bytes.constData(), size_t(bytes.size()));
    if (!parsed) {
        Fail(manifestPath, QString::fromUtf8(parsed.description()));
    }
    release.exists = true;
    if (const pugi::xml_attribute released = document.document_element().attribute("released")) {
        bool ok = false;
        release.released = QByteArray(released.value()).toULongLong(&ok, 16);
        if (!ok) {
            Fail(manifestPath, QStringLiteral("the release time is not valid"));
        }
    }
    pugi::xml_node node = document.document_element().first_child();
    // Self is recognised as the first child alone; an element of that name further down is read as
    // an ordinary entry.
    if (node && std::strcmp(node.name(), "self") == 0) {
        release.self = ReadEntry(node, manifestPath);
        node = node.next_sibling();
    }
    for (; node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        const File entry = ReadEntry(node, manifestPath);
        // The maximum starts at 0, and std::max keeps its first argument when the comparison is
        // false, so a pattern that decodes to NaN leaves it unchanged. The self entry's stamp is
        // not counted.
        release.newestTimestamp = std::max(release.newestTimestamp, std::bit_cast<double>(entry.timestamp));
        release.entries.insert(entry.path, entry);
    }
    return release;
}
