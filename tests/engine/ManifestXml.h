/*
 * Writes a list of file records as the manifest XML text that the tests serve, one element per
 * record in the order given. Optional attributes are left out when unset, and selfLine goes in
 * unchanged ahead of the records, so it must bring its own line break.
 */
#pragma once

#include "formats/file_utils.h"

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

// Timestamps are the bit pattern of a double.
inline std::uint64_t Stamp(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// files.xml in its canonical layout.
inline std::string ManifestXml(const std::vector<File>& files, const std::string& selfLine = {}) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n" + selfLine;
    for (const File& f : files) {
        std::string hash;
        char digits[3];
        for (std::uint8_t byte : f.hash) {
            // Two digits and the terminating zero fill the buffer; byte 10 becomes "0a".
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hash += digits;
        }
        QString path = f.path;
        path.replace(u'&', QStringLiteral("&amp;"));
        xml += std::string(f.critical ? "<critical" : "<normal") + " path=\"" + path.toStdString() +
               "\" size=\"" + std::to_string(f.size) + "\" hash=\"" + hash + "\"";
        // Zero means no timestamp. Otherwise the bits are written as 16 padded hex digits:
        // Stamp(1.0) gives "3ff0000000000000".
        if (f.timestamp != 0) {
            char stamp[17];
            std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(f.timestamp));
            xml += std::string(" timestamp=\"") + stamp + "\"";
        }
        if (f.executable)
            xml += " executable=\"executable\"";
        xml += f.once ? " once=\"once\" />\n" : " />\n";
    }
    return xml + "</files>\n";
}
