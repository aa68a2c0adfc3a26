#include "tools/pack/PackCommand.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Decoding PNGs needs no display: a core application is enough.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vendaria-pack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VENDARIA_VERSION));
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return RunPackTool(arguments, stdout, stderr);
}
