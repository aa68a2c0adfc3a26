#include "formats/Manifest.h"

#include "formats/PackReferences.h"

#include "platform/Exception.h"

#include <QIODevice>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// 1 to 16 hexadecimal digits without prefix: the bit pattern of a double.
std::uint64_t ReadTimestamp(const char* text) {
    const std::size_t length = std::strlen(text);
    std::uint64_t bits = 0;
    bool valid = length >= 1 && length <= 16;
    for (std::size_t i = 0; valid && i < length; ++i) {
        const int digit = HexDigitValue(text[i]);
        valid = digit >= 0;
        bits = bits << 4 | static_cast<std::uint64_t>(digit & 0xF);
    }
    if (!valid)
        throw platform::Exception(QStringLiteral("Invalid timestamp: ") + QString::fromUtf8(text));
    return bits;
}

// Whether the undecoded text holds a character reference to NUL, which the parser's strings end at: a
// value cut there would name another file. The parser's numbers wrap at 32 bits, and only a lower-case
// "x" makes one hexadecimal.
bool HoldsNulReference(const char* raw) {
    for (const char* p = std::strstr(raw, "&#"); p != nullptr; p = std::strstr(p + 1, "&#")) {
        const char* q = p + 2;
        const bool hex = *q == 'x';
        if (hex)
            ++q;
        std::uint32_t value = 0;
        bool digits = false;
        for (;; ++q) {
            const int digit = hex ? HexDigitValue(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
            if (digit < 0)
                break;
            value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
            digits = true;
        }
        if (digits && *q == ';' && value == 0)
            return true;
    }
    return false;
}

bool PathHoldsNul(const pugi::xml_node& raw) {
    return raw && HoldsNulReference(raw.attribute("path").value());
}

bool IsNamed(const pugi::xml_node& node, const char* name) {
    return std::strcmp(node.name(), name) == 0;
}

// An entry's SHA-256, when it carries one.
void ReadSha256(const pugi::xml_node& node, File& file) {
    if (const pugi::xml_attribute sha256 = node.attribute("sha256"))
        SetSha256(file, QString::fromUtf8(sha256.value()));
}

// The entries of a well-formed document without <timestamp />; throws platform::Exception for an
// unreadable hash or timestamp.
void ReadEntries(const pugi::xml_document& doc, const QByteArray& text, ManifestSet& files, File& self,
                 QStringList& warnings) {
    pugi::xml_node node = doc.document_element().first_child();
    // Only a document with a reference to NUL is read a second time, undecoded, to find the paths it cuts;
    // `raw` walks in step with `node`.
    pugi::xml_document undecoded;
    pugi::xml_node raw;
    if (HoldsNulReference(text.constData())) {
        undecoded.load_buffer(text.constData(), static_cast<std::size_t>(text.size()),
                              pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_utf8);
        raw = undecoded.document_element().first_child();
    }

    if (node.type() == pugi::node_element && IsNamed(node, "self")) {
        self = File();
        self.path = FromUtf8(QByteArray(node.attribute("path").value()), warnings);
        SetHash(self, QString::fromUtf8(node.attribute("hash").value()));
        self.size = node.attribute("size").as_llong(-1);
        ReadSha256(node, self);
        ReadPackReferences(node, self);
        if (!IsGamePath(self.path) || PathHoldsNul(raw))
            self = File();
        node = node.next_sibling();
        raw = raw.next_sibling();
    } else {
        self = File();
    }

    std::vector<File> entries;
    for (; node; node = node.next_sibling(), raw = raw.next_sibling()) {
        // Text between the entries describes no file.
        if (node.type() != pugi::node_element)
            continue;
        const pugi::xml_attribute timestamp = node.attribute("timestamp");
        File file(IsNamed(node, "critical"), static_cast<bool>(node.attribute("once")),
                  FromUtf8(QByteArray(node.attribute("path").value()), warnings),
                  QString::fromUtf8(node.attribute("hash").value()), node.attribute("size").as_llong(0),
                  timestamp ? ReadTimestamp(timestamp.value()) : 0);
        file.executable = static_cast<bool>(node.attribute("executable"));
        ReadSha256(node, file);
        ReadPackReferences(node, file);
        if (IsGamePath(file.path) && !PathHoldsNul(raw))
            entries.push_back(std::move(file));
    }

    // Inserted in path order, each next to the last, so the set pays one comparison per entry rather than
    // a search; the stable sort keeps the first of equal paths first, and the set still decides equality.
    struct Keyed {
        QCollatorSortKey key;
        std::size_t index;
    };
    std::vector<Keyed> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        order.push_back({FilePathKey(entries[i].path), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key.compare(b.key) < 0; });
    files.clear();
    for (const Keyed& k : order)
        files.insert(files.end(), std::move(entries[k.index]));
}

} // namespace

ManifestParseResult ParseManifest(QIODevice& stream, ManifestSet& files, File& self,
                                  std::uint64_t* released) {
    ManifestParseResult result;
    const QByteArray text = ManifestText(stream.readAll(), result.warnings);

    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(
        text.constData(), static_cast<std::size_t>(text.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        result.status = ManifestStatus::XmlError;
        result.offset = parsed.offset;
        result.message = QString::fromUtf8(parsed.description());
        return result;
    }
    try {
        if (released) {
            const pugi::xml_attribute time = doc.document_element().attribute("released");
            *released = time ? ReadTimestamp(time.value()) : 0;
        }
        if (doc.find_node([](const pugi::xml_node& n) { return IsNamed(n, "timestamp"); })) {
            result.status = ManifestStatus::TimestampElement;
            result.message = QStringLiteral("Invalid XML (contains <timestamp />)!");
            return result;
        }
        ReadEntries(doc, text, files, self, result.warnings);
    } catch (const platform::Exception& e) {
        result.status = ManifestStatus::InvalidValue;
        result.message = e.Message();
    }
    return result;
}
