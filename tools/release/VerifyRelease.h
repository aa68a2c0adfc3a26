#pragma once

#include "tools/release/ReleaseOptions.h"

#include <QStringList>

// Checks a release folder as a launcher holding this public key would take it: files.xml.sig signs
// files.xml, the manifest has a release time, and every entry's .bz2 (the self entry's too) is one bzip2
// stream decoding to the entry's size, MD5 and SHA-256. One line per problem; none when all is well.
QStringList VerifyRelease(const VerifyOptions& options);
