#pragma once

#include <QString>

// Installs the font file held in the named RCDATA resource for this process. When it cannot be found or
// installed: the "Failure" box captioned with the failed step, then exit code 1.
void LoadFontResource(const QString& name);

// The fonts of every language block: entry 0, 100, 200, ... of the string table up to the first empty one.
void LoadEmbeddedFonts();

// Entry 0 of a block reads "RESOURCE|Face": the resource (empty without '|') and the face.
QString FontResourceName(const QString& fontSpec);
QString FontFaceName(const QString& fontSpec);
