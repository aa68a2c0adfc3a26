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
    QString self;    // empty: no self entry
    QString signKey; // empty: unsigned; else the Ed25519 private key (PEM) that signs files.xml
};

// vendaria-release --verify OUTDIR KEY.pub
struct VerifyOptions {
    QString outDir;
    QString publicKey;
};

struct ParsedCommandLine {
    std::optional<ReleaseOptions> options; // empty with help, version, --verify or an error
    std::optional<VerifyOptions> verify;
    bool help = false;
    bool version = false;
    QString error; // a usage error, for standard error
    QString usage; // the help text
};

ParsedCommandLine ParseReleaseCommandLine(const QStringList& arguments);
