#pragma once

#include "tools/release/ReleaseOptions.h"

#include <QStringList>

// Checks a release folder as a launcher holding this public key would take it: files.xml.sig signs
// files.xml, the manifest has a release time, every entry's .bz2 (the self entry's too; none in a release
// without .bz2 files) is one bzip2 stream decoding to the entry's size, MD5 and SHA-256, every pack and
// index is what the manifest and the other say and decodes to the entry, and every patch has its size and
// SHA-256 and, where its base is in this or a kept earlier release, gives the entry. Nothing of it may
// be a link out of the release. One line per problem; none when all is well.
QStringList VerifyRelease(const VerifyOptions& options);
