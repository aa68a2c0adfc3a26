/*
 * Writes the XML manifest as text, piece by piece. ManifestDocument joins the header, the self
 * entry and the file entries; each entry is one line, followed by its patch lines and a closing
 * tag when it has patches. The attribute names must match those that ReadEntries and
 * ReadPackReferences look up.
 */
#include "formats/ReleaseManifest.h"

namespace {

QByteArray Escaped(const QString& path) {
    QByteArray out;
    const QByteArray utf8 = path.toUtf8();
    out.reserve(utf8.size());
    // Going byte by byte is fine in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and never equal one of these signs.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        // Not possible in names from Windows, but legal here; raw they would break the document.
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Starts with the quote that closes the size value, which both callers leave open, and ends with
// its own closing quote.
QByteArray HashText(const File& entry) {
    QByteArray text =
        "\" hash=\"" +
        QByteArray(reinterpret_cast<const char*>(entry.hash.data()), qsizetype(entry.hash.size())).toHex();
    if (entry.hasSha256) {
        text += "\" sha256=\"" +
                QByteArray(reinterpret_cast<const char*>(entry.sha256.data()), qsizetype(entry.sha256.size()))
                    .toHex();
    }
    return text + '"';
}

QByteArray Hex(const Sha256Bytes& digest) {
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex();
}

// The name is also the prefix of the other two attributes: "pack" gives pack, packsize and
// packsha256, as the reader expects them.
QByteArray ObjectAttributes(const char* name, const ReleaseObject& object) {
    const QByteArray n(name);
    return ' ' + n + "=\"" + object.path.toUtf8() + "\" " + n + "size=\"" +
           QByteArray::number(qint64(object.size)) + "\" " + n + "sha256=\"" + Hex(object.sha256) + '"';
}

// After every attribute that launchers of today read; an entry with patches holds them as children.
QByteArray PackTail(const File& entry) {
    QByteArray tail;
    // Both or neither, as in the reader; a group is written only along with them, since it locates
    // the pack inside a larger object.
    if (entry.pack && entry.index) {
        tail += ObjectAttributes("pack", *entry.pack) + ObjectAttributes("index", *entry.index);
        if (entry.group)
            tail += ObjectAttributes("group", entry.group->object) + " groupoffset=\"" +
                    QByteArray::number(qint64(entry.group->offset)) + '"';
    }
    // Must agree with PatchLines: a tag left open here is closed there, and both decide by whether
    // the entry has patches.
    return tail + (entry.patches.empty() ? " />" : ">");
}

QByteArray PatchLines(const File& entry, const char* element) {
    if (entry.patches.empty())
        return {};
    QByteArray lines;
    for (const PatchRef& patch : entry.patches)
        lines += ManifestPatchLine(patch) + '\n';
    return lines + "</" + element + ">\n";
}

// Used for the opening and the closing tag, so the two cannot differ.
const char* ElementName(const File& entry) {
    return entry.critical ? "critical" : "normal";
}

} // namespace

QByteArray ManifestPatchLine(const PatchRef& patch) {
    return "<patch base=\"" + Hex(patch.baseSha256) + "\" basesize=\"" +
           QByteArray::number(qint64(patch.baseSize)) + "\" path=\"" + patch.patch.path.toUtf8() +
           "\" size=\"" + QByteArray::number(qint64(patch.patch.size)) + "\" sha256=\"" +
           Hex(patch.patch.sha256) + "\" />";
}

QByteArray ManifestEntryLine(const File& entry) {
    QByteArray line = QByteArray("<") + ElementName(entry);
    line += " path=\"" + Escaped(entry.path) + "\" size=\"" + QByteArray::number(qint64(entry.size)) +
            HashText(entry);
    // Zero stands for no timestamp; the reader gives 0 when the attribute is absent.
    if (entry.timestamp != 0)
        line += " timestamp=\"" + TimestampText(entry.timestamp) + "\"";
    if (entry.once)
        line += " once=\"once\"";
    // Last, so launchers that know nothing of it read the line as before.
    if (entry.executable)
        line += " executable=\"executable\"";
    return line + PackTail(entry);
}

QByteArray ManifestSelfLine(const File& self) {
    return "<self path=\"" + Escaped(self.path) + "\" size=\"" + QByteArray::number(qint64(self.size)) +
           HashText(self) + PackTail(self);
}

QByteArray TimestampText(std::uint64_t bits) {
    // Padded to the full 16 digits, so 255 becomes 00000000000000ff.
    return QByteArray::number(quint64(bits), 16).rightJustified(16, '0');
}

QByteArray ManifestDocument(const std::optional<File>& self, const std::vector<File>& entries,
                            std::uint64_t released) {
    // The document opens with the UTF-8 byte-order mark; without it ManifestText would decode the
    // bytes by the system code page and garble paths outside ASCII.
    QByteArray document = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files";
    if (released != 0)
        document += " released=\"" + TimestampText(released) + '"';
    document += ">\n";
    // The self entry has to come first: the reader recognises it only as the root's first child
    // and would take a later one for an ordinary file.
    if (self) {
        document += ManifestSelfLine(*self) + '\n' + PatchLines(*self, "self");
    }
    for (const File& entry : entries) {
        document += ManifestEntryLine(entry) + '\n' + PatchLines(entry, ElementName(entry));
    }
    document += "</files>\n";
    return document;
}
