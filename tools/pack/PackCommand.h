#pragma once

#include <QStringList>

#include <cstdio>

// The pack tool's command line: "OUT [ID=FILE.png]... [--aux ID=N]..." writes a pack, "list PACK" prints
// its directory. Returns the exit status: 0 done, 1 failed, 2 usage error.
int RunPackTool(const QStringList& arguments, std::FILE* out, std::FILE* err);
