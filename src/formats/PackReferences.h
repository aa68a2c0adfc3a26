#pragma once

#include "formats/file_utils.h"

namespace pugi {
class xml_node;
}

// Reads an entry's pack and index attributes and its <patch> children into `file` (docs/release-layout.md).
// A piece that does not read is left out, as a launcher without packs leaves all of them out: the entry
// itself stays, and the file is fetched another way. The manifest reader and the release tool's own walk
// of files.xml both read them here.
void ReadPackReferences(const pugi::xml_node& node, File& file);
