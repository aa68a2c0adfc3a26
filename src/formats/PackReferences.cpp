/*
 * Reads the optional download references of a manifest entry: pack with index, group, and patches.
 * Each reference goes through ReadObject, which joins the strict readers for hash and size with
 * the check of the path. Nothing here throws or reports; a reference that fails is simply not
 * stored. The order matters, because a group is judged against the pack read before it.
 */
#include "formats/PackReferences.h"

#include <pugixml.hpp>

#include <cstring>
#include <optional>

namespace {

// Exactly 64 hexadecimal digits.
std::optional<Sha256Bytes> ReadSha256Text(const char* text) {
    // The exact length keeps the indexes below in range: the last byte reads digits 62 and 63.
    if (std::strlen(text) != 64)
        return std::nullopt;
    Sha256Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigitValue(text[2 * i]);
        const int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return bytes;
}

// Decimal digits only, at most 18 of them.
std::optional<std::int64_t> ReadSize(const char* text) {
    const std::size_t length = std::strlen(text);
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop cannot overflow. A
    // missing attribute reads as empty text and ends here too.
    if (length == 0 || length > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A file named by its content: the path must be "z/<its SHA-256 in lower-case hex><extension>", so a name
// never stands for two contents.
std::optional<ReleaseObject> ReadObject(const char* path, const char* size, const char* sha256,
                                        const char* extension) {
    const std::optional<Sha256Bytes> digest = ReadSha256Text(sha256);
    const std::optional<std::int64_t> bytes = ReadSize(size);
    if (!digest || !bytes)
        return std::nullopt;
    ReleaseObject object{QString::fromUtf8(path), *bytes, *digest};
    // Compared with the path built from the digest, so upper-case hex in the path is refused
    // although ReadSha256Text accepts it in the hash.
    if (object.path != ReleaseObjectPath(*digest, extension))
        return std::nullopt;
    return object;
}

} // namespace

void ReadPackReferences(const pugi::xml_node& node, File& file) {
    if (node.attribute("pack") && node.attribute("index")) {
        file.pack = ReadObject(node.attribute("pack").value(), node.attribute("packsize").value(),
                               node.attribute("packsha256").value(), ".zst");
        file.index = ReadObject(node.attribute("index").value(), node.attribute("indexsize").value(),
                                node.attribute("indexsha256").value(), ".idx");
        // Pack and index count only as a pair: one that fails takes the other with it.
        if (!file.pack || !file.index) {
            file.pack.reset();
            file.index.reset();
        }
    }
    if (file.pack && node.attribute("group")) {
        const std::optional<ReleaseObject> group =
            ReadObject(node.attribute("group").value(), node.attribute("groupsize").value(),
                       node.attribute("groupsha256").value(), ".zst");
        // The test below subtracts instead of adding, after making sure the offset is within the
        // group. In a group of 100 bytes, a pack of 40 at offset 60 fits and one of 41 does not.
        const std::optional<std::int64_t> offset = ReadSize(node.attribute("groupoffset").value());
        // The pack must lie wholly inside the object.
        if (group && offset && *offset <= group->size && file.pack->size <= group->size - *offset)
            file.group = GroupRef{*group, *offset};
    }
    // Patches do not depend on a pack, and one that fails does not drop the others; the rest keep
    // their document order.
    for (const pugi::xml_node& child : node.children("patch")) {
        const std::optional<Sha256Bytes> base = ReadSha256Text(child.attribute("base").value());
        const std::optional<std::int64_t> baseSize = ReadSize(child.attribute("basesize").value());
        const std::optional<ReleaseObject> patch =
            ReadObject(child.attribute("path").value(), child.attribute("size").value(),
                       child.attribute("sha256").value(), ".patch");
        if (base && baseSize && patch)
            file.patches.push_back(PatchRef{*base, *baseSize, *patch});
    }
}
