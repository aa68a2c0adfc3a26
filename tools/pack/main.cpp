#include "tools/pack/PackCommand.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Decoding PNGs needs no display: a core application is enough.
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return RunPackTool(arguments, stdout, stderr);
}
