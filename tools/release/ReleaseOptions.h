#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct ReleaseOptions {
    QString gameDir;
    QString outDir;
    QStringList critical;
    QStringList once;
    QStringList exclude;
    QStringList executable; // besides the files that have a run bit in GAMEDIR
    QString self;           // empty: no self entry
};

struct ParsedCommandLine {
    std::optional<ReleaseOptions> options; // empty with help, version or an error
    bool help = false;
    bool version = false;
    QString error; // a usage error, for standard error
    QString usage; // the help text
};

ParsedCommandLine ParseReleaseCommandLine(const QStringList& arguments);
